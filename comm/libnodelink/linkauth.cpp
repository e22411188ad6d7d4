// The link secret of a node pair and the proof both ends of a node link give before any frame
// (nodelink.h has the records). The secret is read anew for every connection and wiped after use;
// the challenges come from the system's random source, the proofs are HMAC-SHA256 and compared in
// constant time.
#include "nodelink.h"

#include "zevplat.h"
#include "zevsock.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Lets the two ends of a fresh connection show each other that they hold the same 32-byte secret.
// NodeLinkCheck, on the accepting end, sends a hello with a challenge; NodeLinkProve replies with
// a claim that names the link and carries its own challenge and proof; NodeLinkCheck verifies it
// and answers with a proof in return. Take and Put move the records, and Proof computes the HMAC
// over the same bytes on both ends, so a change of layout must reach both functions. Either one
// returns -1 at the first failure, with the reason in why.
constexpr char kMagic[8] = {'Z', 'E', 'V', 'L', 'I', 'N', 'K', 1};  // "ZEVLINK", version 1
constexpr int kSecretLen = 32;
constexpr int kChallengeLen = 32;
constexpr int kProofLen = 32;
constexpr int kHelloLen = 8 + kChallengeLen;                  // 40
// Offsets in the claim: magic 0, kind 8, direction 9, node 10, ap_no 12, challenge 14. The signed
// part ends at 14 + 32 = 46, where the proof begins.
constexpr int kClaimSigned = 8 + 1 + 1 + 2 + 2 + kChallengeLen;  // 46: what the proofs cover of it
constexpr int kClaimLen = kClaimSigned + kProofLen;           // 78
constexpr int kAnswerLen = 8 + kProofLen;                     // 40
constexpr int kDefaultWait = 5;

// The secret, wiped when it goes.
struct Secret {
    unsigned char b[kSecretLen] = {};
    // Runs on every return path of the functions that hold a Secret. OPENSSL_cleanse is used
    // because a compiler may drop a plain memset on an object about to go.
    ~Secret() { OPENSSL_cleanse(b, sizeof b); }
};

// A null why or a length of 0 is accepted, so callers need not test for it; a longer text is cut
// to fit and still ends in NUL.
void Say(char *why, int why_len, const char *fmt, ...) {
    if (why == nullptr || why_len <= 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(why, static_cast<size_t>(why_len), fmt, ap);
    va_end(ap);
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the secret of pair from its file; false with the reason.
bool ReadSecret(const NodeLinkPair &pair, Secret &s, char *why, int why_len) {
    char path[PATH_MAX];
    if (NodeLinkSecretPath(&pair, path, sizeof path) != 0) {
        Say(why, why_len, "no link secret file: ZEV_DIR is not set");
        return false;
    }
    // Without waiting: a FIFO or a device at the path is refused below instead of holding the proof.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        Say(why, why_len, "link secret file=[%s] open failed: %s", path, strerror(errno));
        return false;
    }
    char refused[160];
    // Checks the open descriptor and not the path, so the file judged is the one read below even
    // if the path is replaced meanwhile. A return of 0 means refused.
    if (ZevOwnFile(fd, refused, sizeof refused) == 0) {
        close(fd);
        Say(why, why_len, "link secret file=[%s] refused: %s", path, refused);
        return false;
    }
    // 66 bytes: 64 digits, an optional newline and one byte more. A longer file fills the buffer,
    // and a count of 66 matches neither length allowed below.
    char text[2 * kSecretLen + 2];
    ssize_t n = 0;
    while (n < static_cast<ssize_t>(sizeof text)) {
        // One read may bring only part of the file, hence the loop. An interrupted read is
        // repeated; another error ends the loop like the end of the file, and the length check
        // then judges what arrived.
        ssize_t r = read(fd, text + n, sizeof text - static_cast<size_t>(n));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += r;
    }
    close(fd);
    bool ok = n == 2 * kSecretLen || (n == 2 * kSecretLen + 1 && text[2 * kSecretLen] == '\n');
    for (int i = 0; ok && i < kSecretLen; i++) {
        int hi = Hex(text[2 * i]), lo = Hex(text[2 * i + 1]);
        // Both digits are tested before they are joined, since Hex gives -1 for other characters.
        // "a3" becomes 10 << 4 | 3 = 163.
        ok = hi >= 0 && lo >= 0;
        if (ok) s.b[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    // The text is the secret too, in another form, and ~Secret does not cover it; it is wiped
    // whether or not it was valid.
    OPENSSL_cleanse(text, sizeof text);
    if (!ok) Say(why, why_len, "link secret file=[%s] refused: not 64 hexadecimal digits", path);
    return ok;
}

// The proof of one role over the hello and the signed part of the claim.
void Proof(const Secret &s, const char *role, const unsigned char *hello, const unsigned char *claim,
           unsigned char *out) {
    // The role in front makes the two proofs differ although the other bytes are the same, so a
    // connector's proof cannot be sent back as the acceptor's. Both challenges are covered as
    // well, which ties a proof to one connection.
    std::string data(role);
    data.append(reinterpret_cast<const char *>(hello), kHelloLen);
    data.append(reinterpret_cast<const char *>(claim), kClaimSigned);
    unsigned int len = 0;
    HMAC(EVP_sha256(), s.b, kSecretLen, reinterpret_cast<const unsigned char *>(data.data()), data.size(), out, &len);
}

// A point in time in milliseconds, taken once per exchange: the records read by one end share this
// wait and do not each get a new one.
long Deadline() { return ZevSockNowMs() + NodeLinkProofWait() * 1000L; }

// Reads one record of len bytes before the deadline; false with the reason.
bool Take(int sock, unsigned char *buf, int len, long deadline, const char *what, char *why, int why_len) {
    // A full record with the wrong magic, a short count and a negative result are told apart for
    // the reason text. Callers can rely on the first 8 bytes and begin their own work at offset 8.
    int r = ZevSockReadFull(sock, reinterpret_cast<char *>(buf), len, deadline);
    if (r == len && memcmp(buf, kMagic, sizeof kMagic) == 0) return true;
    if (r == len) Say(why, why_len, "the %s is no link record of this platform", what);
    else if (r >= 0) Say(why, why_len, "the other end closed the connection before its %s", what);
    else if (errno == ETIMEDOUT) Say(why, why_len, "no %s within %d s", what, NodeLinkProofWait());
    else Say(why, why_len, "reading the %s failed: %s", what, strerror(errno));
    return false;
}

bool Put(int sock, const unsigned char *buf, int len, const char *what, char *why, int why_len) {
    if (ZevSockWriteFull(sock, reinterpret_cast<const char *>(buf), len) == len) return true;
    Say(why, why_len, "writing the %s failed: %s", what, strerror(errno));
    return false;
}

void PutShort(unsigned char *p, short v) {
    // Network byte order, so that ends with different byte orders agree: 258 is sent as the bytes
    // 1, 2. memcpy spares p any alignment.
    uint16_t n = htons(static_cast<uint16_t>(v));
    memcpy(p, &n, sizeof n);
}

short GetShort(const unsigned char *p) {
    uint16_t n;
    memcpy(&n, p, sizeof n);
    // Values from 32768 up come back negative, 65535 as -1; NodeLinkCheck refuses them with its
    // test for numbers above 0.
    return static_cast<short>(ntohs(n));
}

// Any kind other than NODELINK_FRONT yields "out", so a kind from the network must be checked
// before it helps to name a file.
const char *KindName(char kind) { return kind == NODELINK_FRONT ? "front" : "out"; }

}  // namespace

extern "C" {

int NodeLinkProofWait(void) {
    long v = 0;
    // Read from the environment at each call; a value not accepted as 1..60 gives the default of 5
    // s.
    return ZevNumber(getenv("ZEV_LINK_PROOF_WAIT"), 1, 60, &v) ? static_cast<int>(v) : kDefaultWait;
}

int NodeLinkSecretPath(const NodeLinkPair *pair, char *path, int len) {
    const char *home = getenv("ZEV_DIR");
    if (pair == nullptr || home == nullptr || *home == '\0' || path == nullptr || len <= 0) return -1;
    // Node 7 of the out kind with ap_no 2 gives out7-ap2.key. The direction is not part of the
    // name, so links of both directions between a pair use one secret.
    int n = snprintf(path, static_cast<size_t>(len), "%s/etc/linkkey/%s%d-ap%d.key", home, KindName(pair->kind),
                     pair->node, pair->ap_no);
    // snprintf returns the length the whole path needs, so a path that would be cut is refused and
    // never opened.
    return n > 0 && n < len ? 0 : -1;
}

int NodeLinkProve(int sock, const NodeLinkPair *pair, char *why, int why_len) {
    Say(why, why_len, "%s", "");
    Secret s;
    // Read before waiting for the challenge, so a missing or refused file is reported at once.
    if (!ReadSecret(*pair, s, why, why_len)) return -1;
    long deadline = Deadline();
    unsigned char hello[kHelloLen], claim[kClaimLen], answer[kAnswerLen], want[kProofLen];
    if (!Take(sock, hello, kHelloLen, deadline, "challenge", why, why_len)) return -1;
    memcpy(claim, kMagic, sizeof kMagic);
    claim[8] = static_cast<unsigned char>(pair->kind);
    claim[9] = static_cast<unsigned char>(pair->direction);
    PutShort(claim + 10, pair->node);
    PutShort(claim + 12, pair->ap_no);
    // The connector's own challenge makes the answer new for this connection: the acceptor must
    // compute its proof over these bytes.
    if (RAND_bytes(claim + 14, kChallengeLen) != 1) {
        Say(why, why_len, "no random challenge from the system");
        return -1;
    }
    // The proof covers the first 46 bytes of the claim, so the fields and the challenge must be in
    // place before this call.
    Proof(s, "connector", hello, claim, claim + kClaimSigned);
    if (!Put(sock, claim, kClaimLen, "claim", why, why_len)) return -1;
    // An acceptor that refuses the claim sends no record, it only returns -1. The hint therefore
    // sits in the record's name, to show up in the reason when the answer does not come.
    if (!Take(sock, answer, kAnswerLen, deadline, "answer (the other end refused the claim: see its log)", why,
              why_len))
        return -1;
    // Computed from the claim as this end sent it, so an acceptor that received other bytes does
    // not match.
    Proof(s, "acceptor", hello, claim, want);
    if (CRYPTO_memcmp(want, answer + 8, kProofLen) != 0) {
        Say(why, why_len, "the other end does not hold the secret of %s%d-ap%d", KindName(pair->kind), pair->node,
            pair->ap_no);
        return -1;
    }
    return 0;
}

// A node or ap_no of 0 in want accepts any positive number, while kind and direction must always
// match. The pair actually claimed is handed out through got.
int NodeLinkCheck(int sock, const NodeLinkPair *want, NodeLinkPair *got, char *why, int why_len) {
    Say(why, why_len, "%s", "");
    unsigned char hello[kHelloLen], claim[kClaimLen], answer[kAnswerLen], proof[kProofLen];
    memcpy(hello, kMagic, sizeof kMagic);
    if (RAND_bytes(hello + 8, kChallengeLen) != 1) {
        Say(why, why_len, "no random challenge from the system");
        return -1;
    }
    long deadline = Deadline();
    if (!Put(sock, hello, kHelloLen, "challenge", why, why_len)) return -1;
    if (!Take(sock, claim, kClaimLen, deadline, "claim", why, why_len)) return -1;
    NodeLinkPair c{};
    c.kind = static_cast<char>(claim[8]);
    c.direction = static_cast<char>(claim[9]);
    c.node = GetShort(claim + 10);
    c.ap_no = GetShort(claim + 12);
    // Comes before ReadSecret because the claimed kind and numbers choose the secret file. With
    // want->node 0 and want->ap_no 2, a claim of node 7 and ap_no 2 passes, one with ap_no 3 does
    // not.
    if (c.kind != want->kind || c.direction != want->direction || c.node <= 0 || c.ap_no <= 0 ||
        (want->node != 0 && c.node != want->node) || (want->ap_no != 0 && c.ap_no != want->ap_no)) {
        Say(why, why_len, "the claim names link [%c%c] %s%d-ap%d, not one of this end", c.kind > ' ' ? c.kind : '?',
            c.direction > ' ' ? c.direction : '?', KindName(c.kind), c.node, c.ap_no);
        return -1;
    }
    Secret s;
    // Uses the claimed pair c, since want may hold zeros. Until the comparison below succeeds, c
    // is only what the other end says.
    if (!ReadSecret(c, s, why, why_len)) return -1;
    Proof(s, "connector", hello, claim, proof);
    if (CRYPTO_memcmp(proof, claim + kClaimSigned, kProofLen) != 0) {
        Say(why, why_len, "wrong proof for %s%d-ap%d: the other end does not hold its secret", KindName(c.kind),
            c.node, c.ap_no);
        return -1;
    }
    memcpy(answer, kMagic, sizeof kMagic);
    // Built only after the claim's proof has matched, so a connector without the secret gets no
    // acceptor proof.
    Proof(s, "acceptor", hello, claim, answer + 8);
    if (!Put(sock, answer, kAnswerLen, "answer", why, why_len)) return -1;
    // Set only once the answer is written; after a -1 the caller's pair is unchanged. got may be
    // null.
    if (got != nullptr) *got = c;
    return 0;
}

}  // extern "C"
