// Stand-in for the agency relay client. The real library calls a Tuxedo service through the
// workstation client, which is not on this machine; this one answers what a test scripted and keeps
// the request it was given.
#include "tuxbridge.h"

#include <cstring>
#include <vector>

namespace {
int g_result = -1;
std::vector<char> g_reply, g_request;
bool g_called = false;
}  // namespace

extern "C" void AgentRpcScript(int result, const char *reply, int len) {
    g_result = result;
    g_reply.assign(reply, reply + (len > 0 ? len : 0));
}

extern "C" const char *AgentRpcLastRequest(int *len) {
    *len = (int)g_request.size();
    return g_called ? g_request.data() : nullptr;
}

extern "C" int SendRecvMsg(char *buffer, int length) {
    g_called = true;
    g_request.assign(buffer, buffer + (length > 0 ? length : 0));
    if (g_result < 0) return g_result;
    size_t n = g_reply.size() < (size_t)iAGENTWORKBUF ? g_reply.size() : (size_t)iAGENTWORKBUF;
    if (n > 0) memcpy(buffer, g_reply.data(), n);
    return g_result;
}
