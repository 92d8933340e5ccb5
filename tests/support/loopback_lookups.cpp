// Linked into every test program: before anything runs, the addresses of the
// rip databases (the CTDB's syndromes files among them), MusicBrainz and the
// Cover Art Archive point at 127.0.0.1, where nothing answers, so that no test
// reaches out of the machine. A test that wants answers sets the variables to
// a server of its own; programs the tests start inherit them.
#include <cstdlib>

namespace {

struct LoopbackLookups {
    LoopbackLookups() {
        setenv("VELUNOR_ACCURATERIP_URL", "http://127.0.0.1:9", 0);
        setenv("VELUNOR_CTDB_URL", "http://127.0.0.1:9", 0);
        setenv("VELUNOR_CTDB_PARITY_URL", "http://127.0.0.1:9", 0);
        setenv("VELUNOR_MUSICBRAINZ_URL", "http://127.0.0.1:9", 0);
        setenv("VELUNOR_COVERART_URL", "http://127.0.0.1:9", 0);
    }
};

const LoopbackLookups kLoopbackLookups;

} // namespace
