// Loads the tovrin-panel addon into this process. Both functions take the window's native handle
// (a Buffer whose first 8 bytes are the address of the window's view), never throw, and answer
// true when the window now behaves so.
import { createRequire } from 'node:module';
import path from 'node:path';
import { buildDirectory } from './tool_binary.mjs';

const require = createRequire(import.meta.url);
const functions = ['preventActivation', 'keepOnAppHide'];

export function loadPanel(modulePath = path.join(buildDirectory(), 'lib', 'tovrin-panel.node')) {
  const addon = require(path.resolve(modulePath));
  for (const name of functions) {
    if (typeof addon[name] !== 'function')
      throw new TypeError(`${modulePath} is not tovrin-panel: it has no function ${name}`);
  }
  return Object.freeze({
    preventActivation: (handle) => addon.preventActivation(handle),
    keepOnAppHide: (handle) => addon.keepOnAppHide(handle),
  });
}
