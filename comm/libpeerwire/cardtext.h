// Frame types 'U' (card network: 4 digits, a 46-byte head, the body) and 'N' (text link: 16-byte
// service and length prefix, the body, a trailer, sometimes a clearing file). Internal to libpeerwire.
#pragma once

namespace peerwire {

// The value of n decimal digits, or -1 when one is not a digit (the length fields of every framing).
long Digits(const char *p, int n);

constexpr int kCupHeadLen = 46;
constexpr int kCupSavedHead = 636;  // aMemo2 + 300 of pgCommArea

// Reads a 'U' frame's prefix and head (saved in pgCommArea) and answers the body length to read:
// 0 for a keep-alive (*keepalive set), -1 when refused or short (*keepalive clear).
long CupReadHead(int fd, long deadline, bool *keepalive);
// What the first n bytes of a 'U' frame at pre (its 4 digits, then its head) announce: the body length
// (0 for a keep-alive, *keepalive set), -1 when they are refused, kCupMore while the digits or the
// head are not all there.
constexpr long kCupMore = -2;
long CupLength(const char *pre, int n, bool *keepalive);
// Builds the 'U' frame of the len-byte body in place in buf; the frame length, or -1 (logged).
int CupBuild(char *buf, int len, int room);
// The body length of an 'N' answer from its 8-character length field, or -1.
long TextLength(const char *field);

// An 'N' frame in place in buf, and the clearing file that follows it.
struct TextFrame {
    int len = -1;      // frame length, or -1 when refused (logged)
    int file = -1;     // clearing file to send behind the frame, or -1
    long filelen = 0;  // its announced length
    char path[4096] = {};
};
TextFrame TextBuild(char *buf, int len, int room);
// Sends the clearing file behind its frame and removes it; 0, or -1 (the file is kept).
int TextSendFile(int fd, TextFrame &f);

}  // namespace peerwire
