// Text decompression for replies that peers send compressed (zlib or gzip streams, told apart by
// their header).
#include "zevplat.h"

#include <cstring>
#include <zlib.h>

extern "C" int str_uncompress(const char *in, int len, char *out, int *outlen) {
    if (in == nullptr || out == nullptr || outlen == nullptr || len < 0 || *outlen < 1) return -1;
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, 15 + 32) != Z_OK) return -1;  // 15-bit window, zlib or gzip header
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
    zs.avail_in = static_cast<uInt>(len);
    zs.next_out = reinterpret_cast<Bytef *>(out);
    zs.avail_out = static_cast<uInt>(*outlen - 1);  // room for the NUL
    int rc = inflate(&zs, Z_FINISH);
    int produced = static_cast<int>(zs.total_out);
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        out[0] = '\0';
        *outlen = 0;
        return -1;
    }
    out[produced] = '\0';
    *outlen = produced;
    return 0;
}
