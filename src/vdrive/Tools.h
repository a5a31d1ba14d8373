// Entry points of the programs that the one vdrive executable stands in
// for (it dispatches on the name it was started under), and the output
// helpers they share.
#ifndef TARVEX_VDRIVE_TOOLS_H
#define TARVEX_VDRIVE_TOOLS_H

#include <string>
#include <vector>

namespace vdrive {

using Args = std::vector<std::string>;  // arguments after the program name

int cdrecordMain(const Args& args);
int cdrdaoMain(const Args& args);
int growisofsMain(const Args& args);
int dvdFormatMain(const Args& args);
int mediainfoMain(const Args& args);
int verifyMain(const Args& args);
int gateMain(const Args& args);
int setSchedulerMain(const Args& args);
int vdriveMain(const Args& args);
int mkisofsMain(const Args& args);

// printf to standard output, flushed at once: the server reads our output
// through a pipe, merged with standard error, and must see every line as
// it happens and in order.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same on standard error.
void complain(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Size arguments such as "300s" (2048-byte sectors), "12k", "4m" or bytes;
// -1 when the text is not a size.
long long parseSize(const std::string& text);

// Seconds on the monotonic clock, for pacing and the "took N s" lines.
double monotonicSeconds();

}  // namespace vdrive

#endif  // TARVEX_VDRIVE_TOOLS_H
