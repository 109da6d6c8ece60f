// Construction of the process-tap back-end, the exclusion rule, and the converter rebuild.
#include "audio-tap/tap/tap_capture.h"

#include "audio-tap/contract/frame_stream.h"
#include "audio-tap/contract/identifiers.h"
#include "audio-tap/contract/product_exclusion.h"
#include "common/core_audio_properties.h"
#include "common/queue_check.h"
#include "common/stream_format.h"
#include "platform/app_kit.h"
#include "platform/darwin.h"

namespace tovrin::audiotap {

using namespace coreaudio;

namespace {

std::optional<std::string> parentApplicationBundle() {
    const auto application = appkit::runningApplicationWithProcessIdentifier(darwin::getppid());
    if (!application) {
        return std::nullopt;
    }
    return application->bundleIdentifier();
}

}  // namespace

TapCapture::TapCapture()
    : ioQueue_(dispatch::makeSerialQueue(tapIoQueueLabel(), dispatch::Qos::userInteractive)),
      controlQueue_(dispatch::makeSerialQueue(tapControlQueueLabel(), dispatch::Qos::unspecified)),
      ownPid_(darwin::getpid()),
      parentBundle_(parentApplicationBundle()),
      outputFormat_(avaudio::AVAudioFormat::initWithCommonFormat(
          avaudio::AVAudioCommonFormat::AVAudioPCMFormatInt16,
          static_cast<double>(targetSampleRate), 1, /*interleaved=*/true)),
      description_(cf::Ref<CATapDescription>::adopt(new CATapDescription())) {}

// The Core Audio objects are released only by tearDown(); the object's own (queues, formats,
// converter, description, timer) go with it.
TapCapture::~TapCapture() = default;

std::vector<AudioObjectID> TapCapture::tovrinProcessObjects() const {
    std::vector<AudioObjectID> excluded;
    if (!parentBundle_ || parentBundle_->empty()) {
        return excluded;  // no known parent application: nothing is the product's
    }
    const std::string& bundle = *parentBundle_;
    for (const AudioObjectID process :
         readObjectList(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList)) {
        const auto pid = readValue<std::int32_t>(process, kAudioProcessPropertyPID, 0);
        if (pid && *pid == ownPid_) {
            continue;  // this tool is never left out, whatever its identifier
        }
        const auto identifier = readString(process, kAudioProcessPropertyBundleID);
        if (!identifier) {
            continue;
        }
        if (isParentOrHelperBundle(*identifier, bundle)) {
            excluded.push_back(process);
        }
    }
    return excluded;
}

bool TapCapture::rebuildConverter(const AudioStreamBasicDescription& format) {
    TOVRIN_CHECK_ON_QUEUE(ioQueue_);
    // The same format again (a notice of what the rate check found already) keeps the
    // converter, and with it the state that joins one cycle to the next.
    if (converter_ && isSameFormat(format, sourceDescription_)) {
        return true;
    }
    writeConverterTail();
    sourceFormat_.reset();
    converter_.reset();
    if (!outputFormat_) {
        return false;
    }
    const AudioStreamBasicDescription copy = format;
    auto source = avaudio::AVAudioFormat::initWithStreamDescription(&copy);
    if (!source) {
        return false;
    }
    auto converter = avaudio::AVAudioConverter::initFromFormat(source, outputFormat_);
    if (!converter) {
        return false;
    }
    sourceDescription_ = format;
    sourceFormat_ = std::move(source);
    converter_ = std::move(converter);
    converterHeldBackMs_ = 0;
    return true;
}

}  // namespace tovrin::audiotap
