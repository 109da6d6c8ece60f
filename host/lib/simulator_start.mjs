// How long a tovrin-sim daemon just started may take to answer its first ping, in milliseconds.
// The test kit (testing.mjs) and the simulator's Node client (simulator/node, which the tree's
// end-to-end tests and demo use) both wait this long; it is written here, in the library, because
// that client may import the library and never the other way round. It has a module of its own
// because importing testing.mjs adds the kit's hints to every capture's errors, which a test that
// only uses the client must not get.
export const daemonStartTimeoutMs = 10_000;
