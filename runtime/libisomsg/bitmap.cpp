// ISO 8583 bitmaps as raw bytes: bit index k (0-based) is bit 0x80 >> (k % 8) of byte k / 8 and
// stands for field k + 1; bit index 0 set means a second 8 bytes follow (fields 65-128).
#include "isomsg.h"

namespace {

constexpr int kMaxBits = 128;
constexpr int kNoField = 129;  // GetBitmapIndex: no set bit left

inline bool InRange(int bit) { return bit >= 0 && bit < kMaxBits; }
inline unsigned char Mask(int bit) { return static_cast<unsigned char>(0x80u >> (bit % 8)); }
inline bool IsSet(const char *bitmap, int bit) {
    return (static_cast<unsigned char>(bitmap[bit / 8]) & Mask(bit)) != 0;
}

}  // namespace

extern "C" int checkbit(char *bitmap, int bit) {
    return (bitmap != nullptr && InRange(bit) && IsSet(bitmap, bit)) ? 0 : -1;
}

extern "C" void SetBit(char *bitmap, int bit) {
    if (bitmap != nullptr && InRange(bit)) bitmap[bit / 8] = static_cast<char>(bitmap[bit / 8] | Mask(bit));
}

extern "C" void clearbit(char *bitmap, int bit) {
    if (bitmap != nullptr && InRange(bit)) bitmap[bit / 8] = static_cast<char>(bitmap[bit / 8] & ~Mask(bit));
}

extern "C" void ClearBit(char *bitmap, int field) { clearbit(bitmap, field - 1); }

extern "C" int _FunExtent(char *bitmap) { return (bitmap != nullptr && IsSet(bitmap, 0)) ? 1 : 0; }

extern "C" int GetBitmapIndex(char *bitmap, int from) {
    if (bitmap == nullptr) return kNoField;
    const int bits = IsSet(bitmap, 0) ? 128 : 64;
    for (int bit = from < 0 ? 0 : from; bit < bits; bit = (bit / 8 + 1) * 8) {
        // The bits of this byte at and after bit; the first set one, if any, is the answer.
        unsigned rest = static_cast<unsigned char>(bitmap[bit / 8]) & (0xFFu >> (bit % 8));
        if (rest != 0) return (bit / 8) * 8 + (__builtin_clz(rest) - 24) + 1;
    }
    return kNoField;
}

extern "C" char *strmapbit(char *text, char *bitmap, int count) {
    if (text == nullptr || bitmap == nullptr || count <= 0) return bitmap;
    for (int i = 0; i < (count + 7) / 8; ++i) bitmap[i] = 0;  // the bitmap's own bytes, no more
    for (int bit = 0; bit < count && text[bit] != '\0'; ++bit)
        if (text[bit] == '1') bitmap[bit / 8] = static_cast<char>(bitmap[bit / 8] | Mask(bit));
    return bitmap;
}

extern "C" char *bitmapstr(char *bitmap, char *text, int count) {
    if (text == nullptr) return text;
    int bit = 0;
    for (; bitmap != nullptr && bit < count; ++bit)
        text[bit] = IsSet(bitmap, bit) ? '1' : '0';
    text[bit] = '\0';
    return text;
}
