#include "cardbody.h"

#include <cstdio>

namespace zevtest {

CardBody IsoCardBody(const std::string &type) {
    const std::string pan = "6222021234567894";  // passes the Luhn check
    const std::string track2 = pan + "=2512101000001234";
    const std::string pin("\x9f\x3a\xc1\x07\x5e\xd2\x88\x14", 8);
    char bitmap[8] = {};
    for (int f : {2, 3, 4, 11, 35, 41, 52}) bitmap[(f - 1) / 8] = static_cast<char>(bitmap[(f - 1) / 8] | (0x80 >> ((f - 1) % 8)));
    CardBody c;
    c.body = type + std::string(bitmap, sizeof bitmap) + "16" + pan + "310000" + "000000010000" + "004711" +
             std::to_string(track2.size()) + track2 + "TERM0001" + pin;
    c.secrets = {pan, track2, track2.substr(track2.find('=') + 1), pin};
    return c;
}

namespace {

std::string HexForm(const std::string &bytes, const char *cell, const char *between) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char h[4];
        snprintf(h, sizeof h, cell, static_cast<unsigned char>(bytes[i]));
        if (i > 0) out += between;
        out += h;
    }
    return out;
}

}  // namespace

std::vector<std::string> DumpForms(const std::string &bytes) {
    std::string escaped;
    for (unsigned char c : bytes) {
        char e[8];
        if (c == '\n') escaped += "\\n";
        else if (c == '\r') escaped += "\\r";
        else if (c == '\t') escaped += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            snprintf(e, sizeof e, "\\x%02X", c);
            escaped += e;
        } else {
            escaped += static_cast<char>(c);
        }
    }
    std::vector<std::string> forms = {bytes, escaped};
    std::vector<std::string> pieces = {bytes};
    if (bytes.size() >= 8) pieces = {bytes, bytes.substr(0, bytes.size() / 2), bytes.substr(bytes.size() / 2)};
    for (const std::string &p : pieces)
        for (const char *cell : {"%02X", "%02x"})
            for (const char *between : {"", " "}) forms.push_back(HexForm(p, cell, between));
    return forms;
}

std::string ShownSecret(const std::string &text, const std::vector<std::string> &secrets) {
    for (size_t i = 0; i < secrets.size(); ++i)
        for (const std::string &form : DumpForms(secrets[i]))
            if (!form.empty() && text.find(form) != std::string::npos) return std::to_string(i) + ": " + form;
    return "";
}

}  // namespace zevtest
