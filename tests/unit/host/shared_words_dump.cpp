// Prints, as one JSON object, the numbers and words that the tools share with the host library
// (the frame format, the exit statuses, the report tags), as the tools' own headers hold them, so
// that shared_words.check.mjs can hold the library's copies equal to them.
#include "audio-tap/contract/frame_stream.h"
#include "common/process_exit.h"
#include "common/report_tags.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

int main() {
    namespace audiotap = tovrin::audiotap;
    nlohmann::json tags = nlohmann::json::array();
    for (const auto tag : tovrin::tag::all) {
        tags.push_back(std::string(tag));
    }
    const nlohmann::json words = {
        {"frameMagic", std::string(audiotap::frameMagic.begin(), audiotap::frameMagic.end())},
        {"headerBytes", audiotap::headerBytes},
        {"sampleRateHz", audiotap::targetSampleRate},
        {"maxPayloadBytes", audiotap::maxPayloadBytes},
        {"exitStatus",
         {{"normal", tovrin::exitNormal},
          {"failure", tovrin::exitFailure},
          {"unsupported", tovrin::exitUnsupported},
          {"restartable", tovrin::exitRestartable},
          {"permissionDenied", tovrin::exitPermissionDenied}}},
        {"reportTags", tags},
    };
    std::cout << words.dump() << "\n";
    return 0;
}
