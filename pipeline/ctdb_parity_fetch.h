// Fetches the syndromes file of a CUETools database entry: the Reed-Solomon
// syndromes of every column of the original disc's audio, from which a rip
// with errors can be repaired. The file holds the entry's npar syndromes of
// each of the grid's 11760 columns as 16-bit little-endian words,
// syndrome-major, so that its first npar * 11760 words are the file for a
// smaller npar: a fetch asks for that many with an HTTP Range request, and
// takes a server that sends the whole file as well.
//
// Nothing that comes is trusted: a short file, an answer for another entry
// (column 0 not the entry's own inline syndromes), a page of HTML, a huge or
// garbled answer each end the fetch with the reason named and no words.
//
// The entry's address on the database's parity server (http://p.cuetools.net,
// LookupAddresses::ctdbParity's default) is taken under the address the run
// was given for it, so that tests and scripts that point it at 127.0.0.1
// keep every request on the machine. Any other address is asked as the
// database gave it.
//
// Blocking, bounded by the time limit given whatever the server does, and
// ended soon after a stop is asked for: call it from a worker thread, once
// the QApplication exists. Never throws.
#ifndef VELUNOR_PIPELINE_CTDB_PARITY_FETCH_H
#define VELUNOR_PIPELINE_CTDB_PARITY_FETCH_H

#include "accurate/answers.h"

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace velunor::pipeline {

enum class CtdbParityEnd {
    Fetched,     // the words are the entry's syndromes
    NotOffered,  // the entry has no syndromes file, or not as many syndromes
                 // as were asked for: nothing was asked
    NotReached,  // no answer in time (or before the stop), or none at all
    Refused,     // an answer came that is not the file: another status, a
                 // garbled or oversized answer, a range other than asked
    TooShort,    // the file ends before the words asked for
    NotThisEntry // column 0 of the file is not the entry's inline syndromes
};

struct CtdbParityFetch {
    CtdbParityEnd end = CtdbParityEnd::NotReached;
    // npar * 11760 words when Fetched: word i * 11760 + j is syndrome i of
    // column j. Empty otherwise.
    std::vector<std::uint16_t> syndromes;
};

// The address a syndromes file is asked at: `address` moved under
// `parityBase` when it lies on the database's parity server, else as it
// stands.
std::string ctdbParityUrl(const std::string& address, const std::string& parityBase);

// The first `npar` syndromes of every column of `entry`'s file, asked for at
// `parityBase` (see above) within `timeLimit`.
CtdbParityFetch fetchCtdbParity(const accurate::CtdbEntry& entry, std::uint32_t npar,
                                const std::string& parityBase, std::chrono::milliseconds timeLimit,
                                std::stop_token stop = {});

} // namespace velunor::pipeline

#endif
