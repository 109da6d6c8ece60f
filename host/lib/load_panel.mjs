// Loads the tovrin-panel addon into this process. Both functions take the window's native handle
// (a Buffer whose first 8 bytes are the address of the window's view), never throw, and answer
// true when the window now behaves so.
import { createRequire } from 'node:module';
import path from 'node:path';
import { locate, notFoundHint } from './tool_binary.mjs';

const require = createRequire(import.meta.url);
const functions = ['preventActivation', 'keepOnAppHide'];

const file = 'tovrin-panel.node';

// Without a path the addon is looked for where the tools are (TOVRIN_BUILD_DIR/lib, the package's
// native/lib, a checkout's build/lib). Not finding it there says every place looked, rather than
// the one path that Node's own "Cannot find module" would name.
export function loadPanel(modulePath) {
  if (modulePath === undefined) {
    const search = locate('lib', file);
    if (!search.found) {
      const error = new Error(notFoundHint('lib', file, "loadPanel's argument"));
      error.code = 'MODULE_NOT_FOUND';
      throw error;
    }
    modulePath = search.path;
  }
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
