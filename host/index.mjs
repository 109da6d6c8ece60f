// The host's side of the tools' contract: start, read, stop and restart them.
export { captureSystemAudio, captureModes } from './capture_system_audio.mjs';
export { probeSystemAudio } from './probe_system_audio.mjs';
export { watchMicrophoneUsers, MicWatchStreamError } from './watch_microphone_users.mjs';
export { loadPanel } from './load_panel.mjs';
export { FrameDecoder, FrameDecoderStream, FrameStreamError } from './frame_decoder.mjs';
export { frameMagic, headerBytes, maxPayloadBytes, sampleRateHz, encodeFrame } from './frame_format.mjs';
export { parseReportLine } from './report_line.mjs';
export { exitStatus } from './exit_status.mjs';
export { defaultRestartPolicy } from './restart_budget.mjs';
export { defaultStopTimeouts } from './tool_process.mjs';
