// LayoutCompiler: writes the C source of the channel-layout plug-in of one channel from the layout
// configuration in the platform database.
//
//   LayoutCompiler -m <channel> -o <output> -i <header> [-l <library level>] [-t <flag>]
//
// The output holds four include lines (kol.h, zev30.h, the -i header, zevusr.h), the globals and
// ZEVGetChnl, the expression functions the translator lifted (ZEVfmtFun.h, ZEVfmtFun.c), the
// prototypes of the layout functions, _FunFMTLoadd, doFunPRE, doFunAFT, UpdataTrncode, _FunFMT1,
// doFunFMT and one _FunFMT<id> per layout script. Everything behind the head is first written to the
// work file "<output>.tmp"; the run starts the translator's side files empty, so two runs give the same
// output.
//
// Configuration text reaches the output only through cgen (cgen.h): codes, branches, notes and field
// names as escaped string literals, function names as identifiers, expressions token by token,
// comments neutralised. A row the compiler cannot turn into sound C and any failed fetch end the run
// with a line naming the row, " PreCompile Fail" and exit status -1; the output file is then not written.
// So does a dispatch row that could never be taken or would not build: of class 0, with the key of an
// earlier row, naming a layout script the channel does not have, and in an ISO 8583 channel (pack
// type 4) one of a class other than 12 and 22 or without a bitmap the library takes.
//
// An ISO 8583 channel's plug-in reaches the library through its pointer _FunFMT8583, which the
// channel process binds: the plug-in declares it (also without a script row 8583) and answers FAIL with
// an error line while it is not bound.
//
// With a nonzero -t it writes the ISO 8583 layout library instead (isoemit.h): one layout function
// per channel of the ISO 8583 field table (at most 128) and the dispatcher _FunFMT8583.
//
// The divisions: this file runs the two modes; channel.cpp writes the channel-level functions;
// the emitters (emitters.h) write the layout functions of DCC bodies (pack types 0 and 5), XML bodies
// (1, 7 and 8), fixed positions (2) and separator-delimited records (3), sharing layoutrows.h; the
// other pack types are refused as a channel without an emitter.
#include "channel.h"
#include "compilerkit.h"
#include "emitters.h"
#include "isoemit.h"

#include "cgen.h"

#include "dbaccess.h"

#include <cstdio>
#include <string>

namespace layoutc {
namespace {

constexpr std::size_t kOptRoom = 120;

// The text columns keep a carriage return in front; an output that the side files or the work file
// cannot be appended to is removed without a line of its own.
const zevcmp::Program kProgram = {
    .name = "LayoutCompiler",
    .options = "m:i:o:l:t:h",
    .min_argc = 6,
    .first_usage = "Usage:程序名称 -t <8583动态库编译标志> -i <include的头文件> -o <输出文件> -m <渠道邮箱号> -h<help>\n",
    .usage = "Usage:程序名称  -m <渠道号>  -o <输出文件> -h<help>\n",
    .arg_room = kOptRoom,
    .number_lo = -32768,
    .number_required = false,
    .output_room = kOptRoom - 5,
    .variant = &zevcmp::kLayoutVariant,
    .start = zevcmp::RunStart::kWorkAfterDatabase,
    .trim_cr = false,
    .append_failed = nullptr,
};

// The four include lines every output starts with.
std::string Includes(const std::string &header) {
    return "#include   \"kol.h\"\n#include   \"zev30.h\"\n#include   \"" + header + "\"\n#include   \"zevusr.h\"\n";
}

// The ISO 8583 layout library.
void RunIso(const zevcmp::Command &cmd) {
    IsoLibrary(zevcmp::StartRun(cmd));
    zevcmp::WriteOutput(cmd.output, Includes(cmd.header),
                        {zevcmp::kLayoutVariant.protos, zevcmp::kLayoutVariant.funcs});
    ZEVDbclose();
}

// The layout plug-in of channel -m.
void RunChannel(const zevcmp::Command &cmd) {
    FILE *work = zevcmp::StartRun(cmd);
    if (SetFunDesc(work, cmd.number) == -1 || SetFunLoadChannel(work, cmd.number) == -1 ||
        SetFunUpdataTrncode(work, cmd.number) == -1 || SetFunFMT1(work, cmd.number) == -1 ||
        SetFundoFunFMT(work, cmd.number) == -1)
        zevcmp::CMP_ShutDown(work);
    if (g_pack_type != kIsoPackType && EachScript(work, cmd.number, EmitterOf(g_pack_type)) == -1)
        zevcmp::CMP_ShutDown(work);
    zevcmp::FinishRun(cmd,
                      Includes(cmd.header) +
                          "int INT1=0;\nint INT2=0;\nchar sfldname[2048];\nchar sordbuf[2048];\nchar  sgnote1[32+1];\n"
                          "char  sgnote2[32+1];\nchar  sgnote3[64+1];\nint ZEVGetChnl() \n{\n\treturn (" +
                          std::to_string(cmd.number) + ");\n}\n",
                      {zevcmp::kLayoutVariant.protos, zevcmp::kLayoutVariant.funcs});
}

}  // namespace
}  // namespace layoutc

using namespace layoutc;

int main(int argc, char **argv) {
    long iso = 0;
    const zevcmp::Command cmd = zevcmp::Start(kProgram, argc, argv, [&](int letter, const char *value) {
        return letter == 't' && cgen::Number(value, -2147483647, 2147483647, &iso);
    });
    if (iso != 0) {
        RunIso(cmd);
    } else {
        if (!cmd.has_number) zevcmp::Usage();
        RunChannel(cmd);
    }
    return 0;
}
