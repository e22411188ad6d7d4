/*
 * Builds messages and bodies that carry made-up card data and searches log text for that data.
 * Each body comes with the list of its secrets, which a test hands to a search together with the
 * log. Both searches derive the spellings of a secret through Forms and return the first one the
 * text contains, or an empty string. ShownSecret looks for whole secrets and halves of their
 * hexadecimal digits, while ShownRun cuts each secret into runs of 8 characters and also tries
 * EBCDIC and packed BCD.
 */
#include "cardbody.h"

#include <algorithm>
#include <cstdio>

namespace zevtest {

CardBody IsoCardBody(const std::string &type) {
    const std::string pan = "6222021234567894";  // passes the Luhn check
    const std::string track2 = pan + "=2512101000001234";
    const std::string pin("\x9f\x3a\xc1\x07\x5e\xd2\x88\x14", 8);
    char bitmap[8] = {};
    // Field 1 is the top bit of byte 0, so field 35 sets 0x80 >> 2 = 0x20 in byte 4.
    for (int f : {2, 3, 4, 11, 35, 41, 52}) bitmap[(f - 1) / 8] = static_cast<char>(bitmap[(f - 1) / 8] | (0x80 >> ((f - 1) % 8)));
    CardBody c;
    // The bitmap holds zero bytes, so its size is passed: read as a C string it would end at byte
    // 2. Fields follow in ascending order, and the two of variable length carry a two-digit
    // length, "16" for the card number and "33" for track 2.
    c.body = type + std::string(bitmap, sizeof bitmap) + "16" + pan + "310000" + "000000010000" + "004711" +
             std::to_string(track2.size()) + track2 + "TERM0001" + pin;
    // ShownSecret reports a position in this list. The card number is also the start of track 2,
    // so a log with the whole track is reported as 0.
    c.secrets = {pan, track2, track2.substr(track2.find('=') + 1), pin};
    return c;
}

namespace {

std::string HexForm(const std::string &bytes, const char *cell, const char *between) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char h[4];
        // Without the cast a byte such as 0x9f could be negative and print as FFFFFF9F, cut to fit
        // h.
        snprintf(h, sizeof h, cell, static_cast<unsigned char>(bytes[i]));
        if (i > 0) out += between;
        out += h;
    }
    return out;
}

// The bytes as they are, as a log line escapes them, and in hexadecimal (of each half of 8 bytes or
// more too, when halves).
std::vector<std::string> Forms(const std::string &bytes, bool halves) {
    std::string escaped;
    // Unsigned, so that bytes from 0x80 up are kept as they are and do not compare below 0x20.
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
    // A single row break can cut only one half, so the other is still found whole. An odd size
    // puts the extra byte in the second half.
    if (halves && bytes.size() >= 8) pieces = {bytes, bytes.substr(0, bytes.size() / 2), bytes.substr(bytes.size() / 2)};
    for (const std::string &p : pieces)
        for (const char *cell : {"%02X", "%02x"})
            for (const char *between : {"", " "}) forms.push_back(HexForm(p, cell, between));
    return forms;
}

bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Takes only what HexDigit accepts. Setting 0x20 folds upper case into lower, so 'B' and 'b' both
// give 11.
int Nibble(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// The characters a secret is written with (digits, hexadecimal letters, blank, '-', '=') in EBCDIC.
std::string Ebcdic(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') out += static_cast<char>(0xF0 + (c - '0'));
        else if (c >= 'A' && c <= 'I') out += static_cast<char>(0xC1 + (c - 'A'));
        else if (c >= 'a' && c <= 'i') out += static_cast<char>(0x81 + (c - 'a'));
        else if (c == ' ') out += '\x40';
        else if (c == '-') out += '\x60';
        else if (c == '=') out += '\x7e';
        else out += '\x6f';  // '?'
    }
    return out;
}

// An even number of hexadecimal digits as packed BCD, two a byte.
std::string Packed(const std::string &digits) {
    std::string out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(Nibble(digits[i]) << 4 | Nibble(digits[i + 1]));
    return out;
}

}  // namespace

std::vector<std::string> DumpForms(const std::string &bytes) { return Forms(bytes, true); }

std::string ShownSecret(const std::string &text, const std::vector<std::string> &secrets) {
    // The order of secrets decides, not the position in text. Empty forms are skipped because find
    // would match them in every text.
    for (size_t i = 0; i < secrets.size(); ++i)
        for (const std::string &form : DumpForms(secrets[i]))
            if (!form.empty() && text.find(form) != std::string::npos) return std::to_string(i) + ": " + form;
    return "";
}

const std::vector<OpaqueBody> &OpaqueBodies() {
    const std::string pan = "6234567823456721";                     // passes the Luhn check
    const std::string packed("\x62\x34\x56\x78\x23\x45\x67\x21", 8);  // that card number packed: "b4Vx#Eg!"
    const std::string tail = "25122011234567";                      // track 2 behind its separator
    const std::string text_pan = "6222021234567894", text_tail = "25121017654329876";
    const std::string grouped = "6222 0212 3456 7894 104";  // 19 digits that pass the check, and so do the first 16
    const std::string key = "A7C94E4862073195486275B8D1";  // 4862073195486275 passes the check
    const std::string pin_block = "7305916284730599";      // passes the check
    // Built on the first call and kept from then on, so the returned reference stays valid.
    static const std::vector<OpaqueBody> bodies = {
        {"a packed card number whose bytes all print, alone", packed, {pan}},
        {"a packed card number whose bytes all print, in a binary frame",
         std::string("\x60\x00\x01\x00\x00\x02\x00\x70\x20\x00\x00\x00\xc0\x00\x00\x16", 16) + packed +
             std::string("\x00\x00\x00\x01\x00\x00", 6) + "TERM0001",
         {pan}},
        {"a packed card number half a byte off", std::string("\x01\x09\xd6\x23\x45\x67\x82\x34\x56\x72\x1f", 11), {pan}},
        {"track 2 packed, 'D' separator", std::string("\x00\x10", 2) + packed + std::string("\xd2\x51\x22\x01\x12\x34\x56\x7f", 8),
         {pan, tail}},
        {"track 2 in text, '=' separator, in a binary frame",
         std::string("\x02\x00\x30\x20\x05\x80", 6) + "34" + text_pan + "=" + text_tail + std::string("\x00\x00\x01\x00", 4),
         {text_pan, text_tail}},
        {"card number and track 2 in EBCDIC", Ebcdic("0200 " + text_pan + " 34" + text_pan + "=" + text_tail), {text_pan, text_tail}},
        {"a grouped 19-digit card number in text", "pan " + grouped + " ok", {grouped}},
        {"a grouped 19-digit card number in a tagged field", "<sMemo>pan " + grouped + "</sMemo><AMT>1.00</AMT>", {grouped}},
        {"a hex key holding a card number, in a tagged field", "<sData>" + key + "</sData><AMT>1.00</AMT>", {key}},
        {"a PIN block that passes the check", "PIN block " + pin_block, {pin_block}},
    };
    return bodies;
}

std::string ShownRun(const std::string &text, const std::vector<std::string> &secrets) {
    constexpr size_t kRun = 8;
    for (const std::string &secret : secrets) {
        // Blanks, '-' and '=' drop out, so a number written in groups is also found when its
        // digits stand together.
        std::string digits;
        for (char c : secret)
            if (HexDigit(c)) digits += c;
        for (const std::string &written : {secret, digits}) {
            // Adding to i avoids the wrap of an unsigned subtraction, and a secret shorter than 8
            // gives no runs. With 6234567823456721 packed half a byte off, the run from index 1,
            // 23456782, is found as 23 45 67 82.
            for (size_t i = 0; i + kRun <= written.size(); ++i) {
                const std::string run = written.substr(i, kRun);
                std::vector<std::string> shapes = {run, Ebcdic(run)};
                // Packed needs digits only, so a run with a blank or '=' is left out here.
                if (std::all_of(run.begin(), run.end(), HexDigit)) shapes.push_back(Packed(run));
                // Halves are off, as a run is already the shortest piece that counts as shown.
                for (const std::string &shape : shapes)
                    for (const std::string &form : Forms(shape, false))
                        if (text.find(form) != std::string::npos) return secret + ": " + form;
            }
        }
    }
    return "";
}

}  // namespace zevtest
