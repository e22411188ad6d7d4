// The index of the pairing store, inside liboutlink (its layout is OutCommIndex of outlink.h): hash
// chains by key and link, a two-level free map and the slot count, made from the slots, which are the
// truth. Every function runs with the store's semaphore held by the caller.
#pragma once

#include "outlink.h"

#include <cstddef>
#include <functional>

namespace [[gnu::visibility("hidden")]] outcomm {

_HeadPack *Slot(int n);
OutCommIndex *Ix();

// The index head of an attached store names this layout.
bool IndexHeadSound(const OutCommIndex *x);
// Frees every slot and makes the index from scratch (a new store, or one whose format was cut short);
// its head is written last.
void FormatIndex();
// Makes the index anew when a change was cut short (a process killed inside one).
void Settle();

// The lowest slot holding key (n characters) on link whose saved head passes want (every one when want
// is empty), and the slot before it in its chain (-1 when it is first); -1 when there is none. A chain
// that does not match its slots is made anew from them first.
using Want = std::function<bool(int slot, const _HeadPack &saved)>;
int Find(const char *key, size_t n, const OutCommLink &link, const Want &want, int *prev);
// Saves head under key and link in the lowest free slot (freeing abandoned ones when the store is
// full), marked flag ('1' or '2', outlink.h); the slot, or -1 when none is free.
int Take(const char *key, size_t n, const OutCommLink &link, const char *head, char flag);
// Takes slot n out of its chain (prev: the slot before it, -1 when first) and frees it.
void Free(int n, int prev);

}  // namespace outcomm
