// Standard error of the tools as the host library reads it: lines cut anywhere by the pipe, each
// split into a tag and a message at its first ": ".
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { LineSplitter } from '../../../host/lib/line_splitter.mjs';
import { parseReportLine } from '../../../host/lib/report_line.mjs';

describe('report line', () => {
  const rows = [
    ['capture: tap', { tag: 'capture', message: 'tap' }],
    ['stalled: no audio callback for 10 s', { tag: 'stalled', message: 'no audio callback for 10 s' }],
    ['start-failed: Error: code 3: busy', { tag: 'start-failed', message: 'Error: code 3: busy' }],
    ['bad-argument: ', { tag: 'bad-argument', message: '' }],
    [
      'tovrin: no simulated macOS answers at /tmp/x:1',
      { tag: 'tovrin', message: 'no simulated macOS answers at /tmp/x:1' },
    ],
    ['Segmentation fault', { tag: null, message: 'Segmentation fault' }],
    ['ratio 1:2', { tag: null, message: 'ratio 1:2' }],
    ['', { tag: null, message: '' }],
  ];
  for (const [line, expected] of rows) {
    test(JSON.stringify(line), () => assert.deepEqual(parseReportLine(line), expected));
  }
});

describe('line splitting', () => {
  const text = Buffer.from(
    'capture: tap\nformat-changed: 44100 Hz caf\u00e9 \u{1F3B5}\n\nlast line without end',
    'utf8'
  );
  const lines = ['capture: tap', 'format-changed: 44100 Hz caf\u00e9 \u{1F3B5}', ''];

  // Every split point, including inside the two- and four-byte characters.
  for (let at = 0; at <= text.length; at += 1) {
    test(`split at byte ${at}`, () => {
      const splitter = new LineSplitter();
      const got = [...splitter.push(text.subarray(0, at)), ...splitter.push(text.subarray(at))];
      assert.deepEqual(got, lines);
      assert.deepEqual(splitter.end(), ['last line without end']);
    });
  }

  test('a line without end is handed out in bounded pieces', () => {
    const splitter = new LineSplitter({ maxLineLength: 4 });
    assert.deepEqual(splitter.push(Buffer.from('abcdefghij')), ['abcd', 'efgh']);
    assert.deepEqual(splitter.push(Buffer.from('k\nxy')), ['ijk']);
    assert.deepEqual(splitter.end(), ['xy']);
  });
});
