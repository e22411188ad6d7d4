// loadcore.cpp - records, answers and figures of the device load program (devload.h).
#include "devload.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace devload {

namespace {

// Fills s with spaces on the right up to width, the form of the text fields in a record. s must
// not be longer than width, because the subtraction is unsigned; Stamp therefore cuts its values
// before it pads them.
std::string Pad(const std::string &s, size_t width) { return s + std::string(width - s.size(), ' '); }

}  // namespace

// Every field is brought to a fixed width, so the parts add up to 88 + 511 = 599 positions. The
// first 33 positions are the key and serve as placeholders: Stamp overwrites the device, trace
// number and date for each request, while the code and the branch go out as they stand here.
std::string SampleWithdrawal() {
    // Request head (88), account, PIN block, tracks 2 and 3, currency, amount, cash unit, chip data,
    // reserve, MAC: the test data of a sample card, no real one.
    std::string head = std::string("TCWD00") + "ATM00001" + "101" + "000001" + "2026010100" + "T00009" + "051" + "001" +
                       "5" + "0" + "1" + Pad("", 40);
    return head + "6222021234567890123" + "8F3A19C2D7E4B605" + Pad("6222021234567890123D29122011234567890", 37) +
           Pad("996222021234567890123D1561560000000000001003123456789D000000000000D000000000000D", 104) + "156" +
           "000000050000" + "CIR00001" + Pad("9F2608A1B2C3D4E5F60708", 256) + Pad("", 40) + "00AA11BB22CC33DD";
}

// records is cleared once the file is open, so a failed open leaves the caller's old contents; a
// record that is too short leaves the ones read before it. The length check is what lets Stamp
// write into positions 6 to 32 of any record returned here.
bool ReadRecords(const std::string &path, std::vector<std::string> &records, std::string &why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    records.clear();
    std::string line;
    // n counts empty lines as well, so the number in the error text is the line an editor shows.
    for (int n = 1; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.size() < kKeyLen) {
            why = path + " line " + std::to_string(n) + ": a record of " + std::to_string(line.size()) +
                  " positions is shorter than the device key (" + std::to_string(kKeyLen) + ")";
            return false;
        }
        records.push_back(line);
    }
    if (records.empty()) {
        why = path + " holds no record";
        return false;
    }
    return true;
}

// With "ATM" there is room for 5 digits: 1 + 63 gives "ATM00064", while 99999 + 1 gives 100000, 6
// digits, and so "". The number grows with i, so a caller that checks the highest index has
// checked all the lower ones, as the option parser does.
std::string DeviceId(const std::string &prefix, long first, int i) {
    if (prefix.size() >= kDevIdLen || first < 0) return "";
    std::string num = std::to_string(first + i);
    size_t room = kDevIdLen - prefix.size();
    if (num.size() > room) return "";
    return prefix + std::string(room - num.size(), '0') + num;
}

// Each replacement is exactly as wide as its field, so nothing behind it shifts and the length
// stays the same. record must hold at least the whole key. A short or empty date is filled with
// spaces.
std::string Stamp(const std::string &record, const std::string &dev_id, long trace, const std::string &date) {
    std::string r = record;
    char t[16];
    // The second modulo brings a negative remainder back into range: -1 becomes 999999, and
    // 1000007 becomes 000007.
    snprintf(t, sizeof t, "%06ld", ((trace % 1000000) + 1000000) % 1000000);
    r.replace(kDevIdOff, kDevIdLen, Pad(dev_id.substr(0, kDevIdLen), kDevIdLen));
    r.replace(kTraceOff, kTraceLen, t);
    r.replace(kDateOff, kDateLen, Pad(date.substr(0, kDateLen), kDateLen));
    return r;
}

// The length is checked first, which also sorts out the 10 positions of "NOT DATA !" before any
// field is compared. Code, branch and date are not compared, so an answer that differs there still
// counts.
Outcome CheckAnswer(const std::string &request, const std::string &answer) {
    if (answer.size() < kKeyLen) return kWrong;
    if (answer.compare(kDevIdOff, kDevIdLen, request, kDevIdOff, kDevIdLen) != 0) return kWrong;
    if (answer.compare(kTraceOff, kTraceLen, request, kTraceOff, kTraceLen) != 0) return kWrong;
    return kAnswered;
}

std::string AnswerCode(const std::string &answer) {
    if (answer.size() < kAnswerCodeOff + kAnswerCodeLen) return "";
    return answer.substr(kAnswerCodeOff, kAnswerCodeLen);
}

// The caller must have sorted the values. For 20 values p95 gives rank 19, index 18; for 10 values
// 9.5 is rounded up to rank 10. The clamp keeps the index inside the vector for a p outside its
// range.
int64_t Percentile(const std::vector<int64_t> &sorted, double p) {
    if (sorted.empty()) return 0;
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    rank = std::clamp<size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

void Tally::Add(const Event &e) {
    switch (e.outcome) {
        case kAnswered: {
            ++answered;
            micros.push_back(e.micros);
            // The length is bounded by the field, so a code that fills all 8 bytes without a NUL
            // is still read correctly.
            std::string code(e.code, strnlen(e.code, sizeof e.code));
            auto it = std::find_if(codes.begin(), codes.end(), [&](const auto &c) { return c.first == code; });
            if (it == codes.end())
                codes.emplace_back(code, 1);
            else
                ++it->second;
            break;
        }
        case kTimeout: ++timeouts; break;
        case kWrong: ++wrong; break;
        // An outcome value outside the enum is counted as an error too, so every event adds to
        // exactly one counter and Requests() matches the number of events.
        default: ++errors; break;
    }
}

std::string Report(const Tally &t, int devices, double seconds) {
    // The tally holds latencies in order of arrival and is const here, so a copy is sorted for
    // Percentile; its last element is then the maximum.
    std::vector<int64_t> sorted = t.micros;
    std::sort(sorted.begin(), sorted.end());
    auto ms = [](int64_t us) { return static_cast<double>(us) / 1000.0; };
    char line[512];
    std::string out;
    snprintf(line, sizeof line, "devices %d, requests %ld: answered %ld, errors %ld, time-outs %ld, wrong answers %ld\n",
             devices, t.Requests(), t.answered, t.errors, t.timeouts, t.wrong);
    out += line;
    // Only answered requests count as transactions: 20 answered and 5 failed in 2 s are 10.0 per
    // second. A run of no measurable length gives 0 instead of a division by zero.
    double tps = seconds > 0 ? static_cast<double>(t.answered) / seconds : 0;
    snprintf(line, sizeof line, "elapsed %.3f s, %.1f transactions/s\n", seconds, tps);
    out += line;
    snprintf(line, sizeof line, "latency ms: p50 %.3f  p95 %.3f  p99 %.3f  max %.3f\n", ms(Percentile(sorted, 50)),
             ms(Percentile(sorted, 95)), ms(Percentile(sorted, 99)), ms(sorted.empty() ? 0 : sorted.back()));
    out += line;
    if (!t.codes.empty()) {
        out += "answer codes:";
        for (const auto &c : t.codes) out += " [" + c.first + "] " + std::to_string(c.second);
        out += "\n";
    }
    return out;
}

}  // namespace devload
