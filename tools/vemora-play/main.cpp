// vemora-play: a media player built on the Vemora engine's public API only
// (vemora/vemora.h), in a window with sound or headless. See --help.

#include <cstdio>
#include <string>

#include "Modes.h"
#include "Options.h"

int main(int argc, char** argv) {
    vplay::Options options;
    std::string error;
    switch (vplay::ParseOptions(argc, argv, &options, &error)) {
        case vplay::ParseResult::Help:
            std::fputs(vplay::HelpText(), stdout);
            return vplay::kExitOk;
        case vplay::ParseResult::Version:
            return vplay::RunVersion();
        case vplay::ParseResult::Error:
            return vplay::Fail(vplay::kExitError, error);
        case vplay::ParseResult::Run:
            break;
    }
    if (options.info) {
        return vplay::RunInfo(options);
    }
    if (options.headless) {
        return vplay::RunHeadless(options);
    }
    return vplay::RunWindow(options);
}
