// The debug file and log level of this process for the life of one test: both as they were when the
// object ends, so the tests after it log where and what they did before.
#pragma once

#include "kolsys.h"

#include <cstdio>
#include <string>

namespace peerwiretest {

struct DebugTo {
    DebugTo(const char *file, short level) {
        snprintf(sgDebugFile, sizeof sgDebugFile, "%s", file);
        igLogLevel = level;
    }
    ~DebugTo() {
        snprintf(sgDebugFile, sizeof sgDebugFile, "%s", file_.c_str());
        igLogLevel = level_;
    }
    DebugTo(const DebugTo &) = delete;
    DebugTo &operator=(const DebugTo &) = delete;

private:
    std::string file_ = sgDebugFile;
    short level_ = igLogLevel;
};

}  // namespace peerwiretest
