// Where the binaries the library runs or loads (the tools, tovrin-sim, the panel addon) are when
// the caller does not name them. They are looked for, in this order:
//   1. the build directory named by TOVRIN_BUILD_DIR (its bin/ and lib/);
//   2. the package's own native/ folder (native/bin, native/lib), which scripts/package.sh fills
//      with the binaries built for the machine before it packs the library;
//   3. in a checkout of the source tree only, the checkout's build/ folder, so that the tree's
//      own tests, scripts and benchmarks run against its current build without any set-up.
// The first place that holds the file wins. When none does, the caller still gets a path (the
// first place looked) so that the failure happens where it would for a path it passed itself,
// and notFoundHint() names every place and how to fill one.
// (import.meta.dirname would need Node 20.11; the package runs on every Node 20.)
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const packageRoot = fileURLToPath(new URL('..', import.meta.url));

// The package's own folder of binaries.
const nativeDirectory = path.join(packageRoot, 'native');

// The root of the source tree when the package is the tree's host/ folder (also through the
// workspace's symbolic link, which Node resolves), else null: an installed copy has no build/ to
// fall back on, and a folder that happens to be called "build" beside it is none of its business.
function checkoutRoot() {
  const root = path.dirname(packageRoot);
  const marker = path.join(root, 'CMakePresets.json');
  return path.basename(packageRoot) === 'host' && existsSync(marker) ? root : null;
}

// The build directory named by TOVRIN_BUILD_DIR, or null; set to nothing it counts as unset.
function namedBuildDirectory() {
  return process.env.TOVRIN_BUILD_DIR || null;
}

// The checkout's own build/ folder, or null for an installed copy.
function checkoutBuildDirectory() {
  const root = checkoutRoot();
  return root === null ? null : path.join(root, 'build');
}

// One build directory: TOVRIN_BUILD_DIR, else the checkout's build/ (null for an installed copy
// without TOVRIN_BUILD_DIR). It is the rule of places 1 and 3 above, written once here for the
// simulator's Node client too (simulator/node, which the tree's end-to-end tests and demo use):
// that client may import the library, never the other way round, and it must run the build the
// library would take. It has no place 2: a checkout has no native/ folder (scripts/package.sh fills
// that of a copy), and a test runs against the build it names, never against another one that
// happens to hold the file.
export function buildDirectory() {
  return namedBuildDirectory() ?? checkoutBuildDirectory();
}

// Every place looked for `file` in the `kind` folder ('bin' or 'lib'), in order, as
// {where, path}.
export function searchPlaces(kind, file) {
  const places = [];
  const named = namedBuildDirectory();
  if (named !== null) places.push({ where: 'TOVRIN_BUILD_DIR', path: path.resolve(named, kind, file) });
  places.push({ where: 'the package', path: path.join(nativeDirectory, kind, file) });
  const checkout = checkoutBuildDirectory();
  if (checkout !== null) places.push({ where: 'the checkout', path: path.join(checkout, kind, file) });
  return places;
}

// {path, found, places}: the first place that holds the file, or the first place looked.
export function locate(kind, file) {
  const places = searchPlaces(kind, file);
  const hit = places.find((place) => existsSync(place.path));
  return { path: (hit ?? places[0]).path, found: hit !== undefined, places };
}

export function toolBinary(name) {
  return locate('bin', name).path;
}

// What a person reads when `file` was in none of the places: each place looked, and how to fill
// one. An application that installed the package has no scripts/setup.sh to run; a checkout does.
// `passAs` says how the caller names the file itself.
export function notFoundHint(kind, file, passAs = 'the binary option') {
  const places = searchPlaces(kind, file);
  const looked = places.map((place) => `${place.path} (${place.where})`);
  if (namedBuildDirectory() === null) looked.unshift('TOVRIN_BUILD_DIR (unset)');
  const ways = [];
  if (checkoutRoot() !== null) ways.push('build this checkout (scripts/setup.sh default)');
  ways.push(
    `install a package that carries the binaries (scripts/package.sh, run in a checkout built for this machine, puts them in its native/${kind} and prints the tarball to npm install)`,
    `set TOVRIN_BUILD_DIR to a build directory that holds ${kind}/${file}`,
    `or pass its path as ${passAs}`
  );
  return `No ${file} was found; looked in ${looked.join(', ')}. To fix it, ${ways.join(', ')}.`;
}
