// The host's side of the tools' contract: start, read, stop and restart them.
export { captureSystemAudio, captureModes } from './lib/capture_system_audio.mjs';
export { probeSystemAudio } from './lib/probe_system_audio.mjs';
export { watchMicrophoneUsers, MicWatchStreamError } from './lib/watch_microphone_users.mjs';
export { loadPanel } from './lib/load_panel.mjs';
export { decodeFrames, FrameDecoder, FrameDecoderStream, FrameStreamError } from './lib/frame_decoder.mjs';
export { frameMagic, headerBytes, maxPayloadBytes, sampleRateHz, encodeFrame } from './lib/frame_format.mjs';
export { parseReportLine, reportTag } from './lib/report_line.mjs';
export { exitStatus } from './lib/exit_status.mjs';
export { defaultRestartPolicy } from './lib/restart_budget.mjs';
export { defaultStopTimeouts } from './lib/tool_process.mjs';
export { LevelMeter } from './lib/level_meter.mjs';
export { ToolError } from './lib/tool_error.mjs';
export { gapToleranceMs, defaultMaxBufferedMs } from './lib/audio_queue.mjs';
export { defaultSilenceMs } from './lib/silence_detector.mjs';
