// The numbers and words that the host library keeps in JavaScript are the tools' own: the frame
// format, the exit statuses and every report tag, compared with what the tools' headers hold, as
// printed by shared_words_dump (its path in TOVRIN_SHARED_WORDS_DUMP). A number changed on one
// side only, or a tag added to the tools and not to the library, fails here.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { exitStatus } from '../../../host/lib/exit_status.mjs';
import { frameMagic, headerBytes, maxPayloadBytes, sampleRateHz } from '../../../host/lib/frame_format.mjs';
import { progressTags, reportTag } from '../../../host/lib/report_line.mjs';

const dump = process.env.TOVRIN_SHARED_WORDS_DUMP;
const tools = JSON.parse(execFileSync(dump, { encoding: 'utf8' }));

test('the frame format is the tools’ own', () => {
  assert.deepEqual(
    { frameMagic: frameMagic.toString('latin1'), headerBytes, sampleRateHz, maxPayloadBytes },
    {
      frameMagic: tools.frameMagic,
      headerBytes: tools.headerBytes,
      sampleRateHz: tools.sampleRateHz,
      maxPayloadBytes: tools.maxPayloadBytes,
    }
  );
});

test('the exit statuses are the tools’ own', () => {
  assert.deepEqual({ ...exitStatus }, tools.exitStatus);
});

test('the report tags are the tools’ own, and the progress tags among them', () => {
  assert.deepEqual(Object.values(reportTag).sort(), [...tools.reportTags].sort());
  for (const tag of progressTags) assert.ok(tools.reportTags.includes(tag), tag);
});
