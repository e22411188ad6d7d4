// devload.h - the parts of the device load program (DevLoad) that do not touch a socket: the device
// records it sends, the check of an answer, the event a device reports to the parent and the figures
// printed at the end. C++ only, internal to the tool and its tests.
//
// A channel-205 request record is fixed-position text; every record begins with the device key
//
//   off size field
//     0    6 sTranCode     (TCWD00: withdrawal)
//     6    8 sDevID        the device
//    14    3 sBranchID
//    17    6 sDevTraceNum  the device's trace number
//    23   10 sDevDate      YYYYMMDDhh
//
// and the node refuses a second request with the same code, device, date and trace number. The load
// program gives every device an id of its own and every request of a device the next trace number, so
// no request repeats another. Every answer record begins with the same key, taken from the request's
// fields; behind it (reply head) the answer code sZevRespCode at offset 67, 6 positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devload {

constexpr size_t kKeyLen = 33;        // the device key at the start of every record
constexpr size_t kDevIdOff = 6, kDevIdLen = 8;
constexpr size_t kTraceOff = 17, kTraceLen = 6;
constexpr size_t kDateOff = 23, kDateLen = 10;
constexpr size_t kAnswerCodeOff = 67, kAnswerCodeLen = 6;

// The built-in sample: a withdrawal request (599 positions) of 500.00 in currency 156.
std::string SampleWithdrawal();

// Records of a record file: one per line (a trailing '\r' is dropped), empty lines skipped. False with
// why set when the file cannot be read, holds no record, or a record is shorter than the device key.
bool ReadRecords(const std::string &path, std::vector<std::string> &records, std::string &why);

// The device id of device index i (0-based) from the prefix and the first number: the prefix, then the
// number prefix-filled with zeros to 8 positions ("ATM" + 1 -> "ATM00001"). Empty when it does not fit.
std::string DeviceId(const std::string &prefix, long first, int i);

// The record with the device id, the trace number (taken modulo 1000000, 6 digits) and the date put
// into its key.
std::string Stamp(const std::string &record, const std::string &dev_id, long trace, const std::string &date);

// What a device makes of one request.
enum Outcome : int32_t {
    kAnswered = 0,  // an answer record of this request
    kError = 1,     // no connection, a failed write or read, the connection closed, an empty frame
    kTimeout = 2,   // no answer within the wait
    kWrong = 3,     // an answer that is not this request's: "NOT DATA !", another key, too short
};

// kAnswered, or kWrong when the answer does not carry the request's device id and trace number.
Outcome CheckAnswer(const std::string &request, const std::string &answer);
// The answer code of an answer record (6 positions), "" when the record is too short.
std::string AnswerCode(const std::string &answer);

// One request's outcome, written by a device process to the parent through one pipe. A write of it is
// atomic (below PIPE_BUF), so the records of several devices never mix.
//   off size field
//     0  4   device     index of the device
//     4  4   outcome    Outcome
//     8  8   micros     from the first byte written to the last byte read
//    16  8   code       answer code, NUL-padded
struct Event {
    int32_t device;
    int32_t outcome;
    int64_t micros;
    char code[8];
};
static_assert(sizeof(Event) == 24, "Event must be 24 bytes");
static_assert(offsetof(Event, outcome) == 4 && offsetof(Event, micros) == 8 && offsetof(Event, code) == 16,
              "Event offsets");

// The nearest-rank percentile p (0 < p <= 100) of sorted values: the smallest value that at least p
// percent of the values do not exceed. 0 for no values.
int64_t Percentile(const std::vector<int64_t> &sorted, double p);

// The tally of a run so far.
struct Tally {
    long answered = 0, errors = 0, timeouts = 0, wrong = 0;
    std::vector<int64_t> micros;                     // of the answered requests
    std::vector<std::pair<std::string, long>> codes;  // answer codes in the order first seen
    void Add(const Event &e);
    long Failed() const { return errors + timeouts + wrong; }
    long Requests() const { return answered + Failed(); }
};

// The final report (several lines) of a run of `devices` devices over `seconds` seconds.
std::string Report(const Tally &t, int devices, double seconds);

}  // namespace devload
