// The HTTP file-transfer client against a scripted one-connection server on 127.0.0.1.
#include "zevhttp.h"

#include "kolsys.h"
#include "peer.h"
#include "zevplat.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <signal.h>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using namespace zevtest::peer;

// True once text holds a whole request: its head and the body its Content-Length announces (or a
// head that will not end within 64 KiB).
bool WholeRequest(const std::string &text) {
    size_t end = text.find("\r\n\r\n");
    // Without the 64 KiB stop, a client that never ends its head would keep the peer reading.
    if (end == std::string::npos) return text.size() >= 65536;
    std::string head = text.substr(0, end);
    const char *cl = strcasestr(head.c_str(), "Content-Length: ");
    // 16 is the length of "Content-Length: ". The download's request has no such line, so its body
    // counts as 0 bytes and the request is whole at the empty line.
    size_t body = cl != nullptr ? static_cast<size_t>(atol(cl + 16)) : 0;
    return text.size() >= end + 4 + body;
}

// One connection served by a scripted peer: the request read whole, the reply sent, the connection
// closed.
class ScriptedServer {
public:
    // The steps run in this order: the reply goes out only once WholeRequest holds, so the client
    // can send its whole upload before the connection closes.
    explicit ScriptedServer(const std::string &reply)
        : peer_(zevtest::Listen{}, {Until(WholeRequest), Send(reply)}) {}
    std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
    int port() const { return peer_.port(); }
    // The peer's report: "" when it was served as scripted.
    std::string Wait() { return peer_.Finish(); }
    // Finishes the exchange first, so that the text returned is the complete request and not a
    // part of it.
    std::string Request() {
        Wait();
        return peer_.received();
    }

private:
    zevtest::ScriptedPeer peer_;
};

std::string Zlib(const std::string &text) {
    // compressBound gives the worst-case size; compress then sets n to the real one and the string
    // is cut to it.
    uLongf n = compressBound(text.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &n, reinterpret_cast<const Bytef *>(text.data()), text.size());
    out.resize(n);
    return out;
}

std::string Gzip(const std::string &text) {
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The 64 spare bytes cover the gzip framing of the short texts used here, so one deflate call
    // with Z_FINISH completes the stream.
    std::string out(text.size() + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string Hexlen(size_t n) {
    char b[24];  // the widest size_t in hex and the NUL
    snprintf(b, sizeof b, "%zx", n);
    return b;
}

// A chunked body in two chunks and its end.
std::string Chunked(const std::string &data) {
    // Ten bytes become two chunks of 5. data needs at least two bytes: with one, half would be 0
    // and the first chunk would already read as the end of the body.
    size_t half = data.size() / 2;
    return Hexlen(half) + "\r\n" + data.substr(0, half) + "\r\n" + Hexlen(data.size() - half) + "\r\n" +
           data.substr(half) + "\r\n0\r\n\r\n";
}

// Only the status line, with no empty line after it, so that each case adds its own header lines.
const std::string kOk = "HTTP/1.1 200 OK\r\n";

// The rest of a reply with a Content-Length body.
std::string WithLength(const std::string &body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The h8 and h9 cases sit on either side of the length limit: 3 + 1020 = 1023 characters pass,
// 1024 are refused with every output cleared. A port that is missing, 0, over 65535 or followed by
// other text keeps the host but gives port 0.
TEST(HttpText, GetHostSplitsUrls) {
    struct {
        std::string url;
        int result;
        const char *host;
        const char *path;
        int port;
    } cases[] = {
        {"http://h1:8080/a/b", 0, "h1", "a/b", 8080},
        {"h1", 0, "h1", "", 80},
        {"", 0, "", "", 0},
        {"https://h2/x", 0, "h2", "x", 80},
        {"h3:1", 0, "h3", "", 1},
        {"h4:/x", -1, "h4", "", 0},
        {"h5:0", -1, "h5", "", 0},
        {"h6:65536", -1, "h6", "", 0},
        {"h7:80x/", -1, "h7", "", 0},
        {"h8/" + std::string(1020, 'p'), 0, "h8", nullptr, 80},
        {"h9/" + std::string(1021, 'p'), -1, "", "", 0},
    };
    for (const auto &c : cases) {
        // The junk values show that GetHost writes all its outputs even when it fails.
        char host[1024] = "junk", path[1024] = "junk";
        int port = -7;
        EXPECT_EQ(GetHost(c.url.c_str(), host, path, &port), c.result) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        // A null path marks the long URL, whose path is not compared.
        if (c.path != nullptr) {
            EXPECT_STREQ(path, c.path) << c.url;
        }
        EXPECT_EQ(port, c.port) << c.url;
    }
}

// "7FFFFFFF" and "80000000" lie on either side of INT_MAX, and "000000000010" shows that leading
// zeros do not count against the range.
TEST(HttpText, Hex2IntRstrchrToLowerCase) {
    struct {
        const char *text;
        int value;
    } cases[] = {{"1aF", 431}, {"1a;x", -1}, {"", 0}, {"0", 0}, {"7FFFFFFF", INT_MAX}, {"80000000", -1},
                 {"000000000010", 16}, {" 1", -1}, {"-1", -1}};
    for (const auto &c : cases) EXPECT_EQ(Hex2Int(c.text), c.value) << c.text;

    const char *p = "/tmp/a/x.zip";
    // The slashes are at offsets 0, 4 and 6, and the last one must win.
    EXPECT_EQ(Rstrchr(p, '/'), p + 6);
    EXPECT_EQ(Rstrchr(p, '#'), nullptr);
    EXPECT_EQ(Rstrchr("", '/'), nullptr);
    char text[] = "Content-LENGTH: 5";
    ToLowerCase(text);
    EXPECT_STREQ(text, "content-length: 5");
}

TEST(HttpText, StrUncompressTakesZlibAndGzipWithinItsRoom) {
    std::string text = "<Answer>FileAccept</Answer>";
    for (const std::string &z : {Zlib(text), Gzip(text)}) {
        char out[64];
        // n goes in as the room of out and comes back as the length of the text, so it is set
        // again before each call.
        int n = sizeof out;
        ASSERT_EQ(str_uncompress(z.data(), static_cast<int>(z.size()), out, &n), 0);
        EXPECT_EQ(std::string(out, n), text);
        // The NUL lies behind the counted text, so the room must cover one byte more than the
        // text.
        EXPECT_EQ(out[n], '\0');
        // The text is 27 characters long, so a room of 10 cannot hold it.
        n = 10;  // too small
        EXPECT_EQ(str_uncompress(z.data(), static_cast<int>(z.size()), out, &n), -1);
        n = sizeof out;
        // Three bytes less cuts into the checksum trailer: all the text can be unpacked, yet the
        // stream never ends properly and must be refused.
        EXPECT_EQ(str_uncompress(z.data(), static_cast<int>(z.size()) - 3, out, &n), -1);  // cut short
    }
    char out[16];
    int n = sizeof out;
    // Plain text has neither a zlib nor a gzip header.
    EXPECT_EQ(str_uncompress("FileAccept", 10, out, &n), -1);
}

TEST(HttpGet, SendsTheExactRequestAndWritesTheFile) {
    zevtest::TempHome home;
    ScriptedServer server(kOk + WithLength("hello"));
    std::string url = server.Url("/get/file.zip");
    std::string file = home.path("file.zip");
    // A Content-Length download returns the byte count, here 5. The missing newline does no harm,
    // since the check of the file only needs a first line that is not empty.
    EXPECT_EQ(HttpFileGet(url.c_str(), file.c_str(), 0), 5);
    std::string hostport = "127.0.0.1:" + std::to_string(server.port());
    // The request line carries the full URL and not just the path, and the head has no
    // Content-Length.
    EXPECT_EQ(server.Request(), "POST " + url +
                                    " HTTP/1.1\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)\r\n"
                                    "Host: " + hostport + "\r\nConnection: Close\r\n\r\n");
    EXPECT_EQ(zevtest::ReadFile(file), "hello");
}

TEST(HttpGet, Replies) {
    zevtest::TempHome home;
    // 7FFFFFFF is the largest size Hex2Int lets through. Only 100 bytes follow before the close,
    // so the download must fail on the missing data and not on the size.
    std::string bigchunk = "7FFFFFFF\r\n" + std::string(100, 'x');
    struct {
        const char *what;
        std::string reply;
        // The byte count for a Content-Length body, as in "line one\nab" with 8 + 1 + 2 = 11, but
        // 0 for a chunked one, whose length is not reported.
        int result;
        // Left unset where the contents are not compared. The zero-length and error-text cases set
        // it although they fail: the body is written before the file is checked, and the file
        // stays on disk.
        std::optional<std::string> file;
    } cases[] = {
        {"Content-Length", kOk + WithLength("line one\nab"), 11, "line one\nab"},
        {"zero length", kOk + "Content-Length: 0\r\n\r\n", -1, ""},
        {"chunked", kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nA\r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\n\r\n",
         0, "hello0123456789abcdefghijk"},
        {"server error text", kOk + WithLength("xx<Vuvavar>no file\nrest"), -1, "xx<Vuvavar>no file\nrest"},
        {"bad chunk line", kOk + "Transfer-Encoding: chunked\r\n\r\n1a;x\r\n" + std::string(26, 'y') + "\r\n0\r\n\r\n",
         -1, std::nullopt},
        {"chunk size over 32 bits", kOk + "Transfer-Encoding: chunked\r\n\r\n100000000\r\nabc", -1, std::nullopt},
        {"huge chunk, then close", kOk + "Transfer-Encoding: chunked\r\n\r\n" + bigchunk, -1, std::nullopt},
        {"chunk without its CR LF", kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n", -1, std::nullopt},
        {"chunk line over 1024", kOk + "Transfer-Encoding: chunked\r\n\r\n" + std::string(1100, '0') + "\r\n", -1,
         std::nullopt},
        {"missing framing", kOk + "Server: x\r\n\r\nhello", -1, std::nullopt},
        {"oversize head", kOk + "X-Pad: " + std::string(3000, 'p') + "\r\nContent-Length: 1\r\n\r\nz", -1,
         std::nullopt},
        {"close mid-body", kOk + "Content-Length: 100\r\n\r\n" + std::string(50, 'h'), -1, std::nullopt},
        {"close mid-head", kOk + "Content-Length: 5\r\n", -1, std::nullopt},
        {"length not digits", kOk + "Content-Length: abc\r\n\r\nabc", -1, std::nullopt},
        {"negative length", kOk + "Content-Length: -5\r\n\r\nabc", -1, std::nullopt},
        {"length over 32 bits", kOk + "Content-Length: 99999999999\r\n\r\nabc", -1, std::nullopt},
    };
    for (const auto &c : cases) {
        ScriptedServer server(c.reply);
        // All cases share one path; opening it with "wb" empties it, so nothing of an earlier case
        // remains once a new download has reached that step.
        std::string file = home.path("got");
        EXPECT_EQ(HttpFileGet(server.Url("/f").c_str(), file.c_str(), 0), c.result) << c.what;
        EXPECT_EQ(server.Wait(), "") << c.what;
        if (c.file) {
            EXPECT_EQ(zevtest::ReadFile(file), *c.file) << c.what;
        }
    }
}

TEST(HttpGet, HttpsAndBadUrlsAreRefusedWithoutAConnection) {
    zevtest::TempHome home;
    // Listens on a real port, so a client that did connect would show up as pending.
    zevtest::LocalListener l;
    std::string port = std::to_string(l.port());
    std::string file = home.path("never");
    // The upper-case scheme checks that case is ignored; the last two URLs carry a CR LF and a
    // blank, which would otherwise reach the request line.
    for (const std::string &url : {"https://127.0.0.1:" + port + "/f", "HTTPS://127.0.0.1:" + port + "/f",
                                   "http://127.0.0.1:" + port + "/f\r\nX-Injected: 1",
                                   "http://127.0.0.1:" + port + "/f g"}) {
        EXPECT_EQ(HttpFileGet(url.c_str(), file.c_str(), 0), -1) << url;
        // The file does not exist, so -1 alone would prove little here; it is Pending() that shows
        // the URL was refused before connecting.
        EXPECT_EQ(HttpFilePut(url.c_str(), file.c_str(), 0), -1) << url;
        EXPECT_FALSE(l.Pending()) << url;
    }
    // The download creates its file only after the request is sent, so a refused URL must leave
    // none behind.
    EXPECT_FALSE(zevtest::FileExists(file));
}

TEST(HttpGet, AGivenUpHeadCancelsTheCallersAlarm) {
    zevtest::TempHome home;
    std::string file = home.path("f");
    for (int flag : {1, 0}) {
        ScriptedServer server("");  // closes without a reply
        // Long enough not to fire during the test. alarm(0) later returns the seconds left, or 0
        // if the client has already cancelled it, which it may do only when the flag is set.
        alarm(100);
        EXPECT_EQ(HttpFileGet(server.Url("/f").c_str(), file.c_str(), flag), -1);
        unsigned left = alarm(0);
        if (flag != 0)
            EXPECT_EQ(left, 0u);
        else
            EXPECT_GT(left, 0u);
    }
}

TEST(HttpPut, SendsTheExactRequestAndBody) {
    zevtest::TempHome home;
    std::string data;
    // 7 is odd, so i * 7 cut to a byte takes all 256 values within 1000 steps. NUL, CR, LF and
    // high bytes are therefore among the data and must arrive unchanged.
    for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
    std::string path = home.path("x.zip");
    zevtest::WriteFile(path, data);
    ScriptedServer server(kOk + WithLength("OK"));
    std::string url = server.Url("/upload");
    // The result is the length of the reply text "OK", not of the file sent.
    EXPECT_EQ(HttpFilePut(url.c_str(), path.c_str(), 0), 2);

    const std::string b = "XiMmcxeBQyh4OZGe3IcBTIhsgDllmPcB";
    std::string body = "--" + b +
                       "\r\nContent-Disposition: form-data; name=\"x.zip\"; filename=\"x.zip\"\r\n"
                       "Content-Type: application/octet-stream; charset=ISO-8859-1\r\n"
                       "Content-Transfer-Encoding: binary\r\n\r\n" +
                       data + "\r\n--" + b + "--\r\n";
    ASSERT_EQ(body.size(), 1237u);  // 1000 + 2 x 5 + 227
    std::string head = "POST " + url + " HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=" + b +
                       "\r\nAccept-Encoding: gzip, deflate\r\nUser-Agent: Jakarta Commons-HttpClient/3.0.1\r\n"
                       "Content-Length: 1237\r\nHost: 127.0.0.1:" +
                       std::to_string(server.port()) + "\r\n\r\n";
    // Comparing inside EXPECT_TRUE keeps the binary body out of the message when the test fails.
    EXPECT_TRUE(server.Request() == head + body);
}

// Uploads succeed in two ways: a Content-Length reply gives its length, so "received." gives 9,
// while a chunked one gives 0 and must both decompress and hold "FileAccept". The 6000-byte pad
// exceeds the 5048 bytes allowed for a reply head.
TEST(HttpPut, Replies) {
    zevtest::TempHome home;
    std::string path = home.path("up.dat");
    zevtest::WriteFile(path, "payload");
    std::string chunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";
    struct {
        const char *what;
        std::string reply;
        int result;
    } cases[] = {
        {"Content-Length", kOk + WithLength("received."), 9},
        {"Content-Length with Error", kOk + WithLength("Error: disk full"), -1},
        {"chunked, accepted", chunked + Chunked(Zlib("<Result>FileAccept</Result>")), 0},
        {"chunked, gzip, accepted", chunked + Chunked(Gzip("FileAccept")), 0},
        {"chunked, not accepted", chunked + Chunked(Zlib("<Result>FileReject</Result>")), -1},
        {"chunked, not compressed", chunked + Chunked("FileAccept"), -1},
        {"chunked over the work area", chunked + "3000\r\n" + std::string(0x3000, 'w') + "\r\n0\r\n\r\n", -1},
        {"Content-Length over the work area", kOk + "Content-Length: 9000\r\n\r\n" + std::string(9000, 'w'), -1},
        {"Content-Length without a blank", kOk + "Content-Length:5\r\n\r\nhello", -1},
        {"missing framing", kOk + "\r\nFileAccept", -1},
        {"oversize head", kOk + "X-Pad: " + std::string(6000, 'p') + "\r\nContent-Length: 1\r\n\r\nz", -1},
        {"close mid-body", kOk + "Content-Length: 40\r\n\r\nshort", -1},
        {"no reply", "", -1},
    };
    for (const auto &c : cases) {
        ScriptedServer server(c.reply);
        EXPECT_EQ(HttpFilePut(server.Url("/up").c_str(), path.c_str(), 0), c.result) << c.what;
        EXPECT_EQ(server.Wait(), "") << c.what;
    }
}

// Does nothing; only its address matters, to recognise the handler after the upload.
void OurChildHandler(int) {}

TEST(HttpPut, LeavesTheCallersSigchldHandlingAlone) {
    zevtest::TempHome home;
    std::string path = home.path("up.dat");
    zevtest::WriteFile(path, "payload");
    struct sigaction act, old, now;
    memset(&act, 0, sizeof act);
    act.sa_handler = OurChildHandler;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    sigaction(SIGCHLD, &act, &old);
    {
        // The block ends the server's life before the handler is read back, so its teardown is
        // covered by the check as well.
        ScriptedServer server(kOk + WithLength("OK"));
        EXPECT_EQ(HttpFilePut(server.Url("/up").c_str(), path.c_str(), 0), 2);
    }
    // A null new action only reads the current one. The old handler is put back before the
    // comparison, so later tests run with the original setting whatever the outcome.
    sigaction(SIGCHLD, nullptr, &now);
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(now.sa_handler, &OurChildHandler);
}

}  // namespace
