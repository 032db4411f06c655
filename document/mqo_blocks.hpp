#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>

#include "document/mqo_tokens.hpp"
#include "kit/core/cores.hpp"
#include "kit/core/string.hpp"
#include "kit/core/string_helpers.hpp"
#include "kit/core/text_reader.hpp"
#include "kit/core/worker_team.hpp"

// Where the chunks and blocks of a Metasequoia document end. Only skipBlock counts braces; every other level
// ends at the first line its closing rule accepts, so a nested block's closing line ends the level around it.

inline bool opensBlock(s3d::StringView line) { return lineContains(line, u'{'); }

// The rule of the top level's blocks, the "Material", "Scene" and "Object" chunks and every level inside them:
// a "}" anywhere in the line, inside a quoted name too.
inline bool closesByAnyBrace(s3d::StringView line) { return lineContains(line, u'}'); }

// The rule of the material extension chunks and their levels: the trimmed line begins with "}".
inline bool closesByLeadingBrace(s3d::StringView trimmed) { return s3d::hasPrefix(trimmed, u"}"); }

// Hands every trimmed line to `take` until a line that closes by any brace (false) or the end of the lines
// (true).
template <class Take>
bool readBlockLines(s3d::TextReader& reader, s3d::StringView& line, Take&& take) {
    while (reader.readLineView(line)) {
        const s3d::StringView trimmed = s3d::trimView(line);
        if (closesByAnyBrace(trimmed)) return false;
        take(trimmed);
    }
    return true;
}

// Consumes the lines of the block that the line just read opened, through the brace that closes it, counting
// nested braces: a line with "{" opens (even when it holds "}" too), a line with "}" alone closes. True when
// the lines ran out first.
bool skipBlock(s3d::TextReader& reader);

// How the lines of a large vertex or face block are shared among threads. A job of fewer code units than
// `minUnitsPerJob` costs more to hand to a thread than to do, so a text shorter than two of them never wakes one.
struct MqoThreading {
    static constexpr std::size_t kMinUnitsPerJob = std::size_t{1} << 15;
    unsigned threads = s3d::usableCores();
    std::size_t minUnitsPerJob = kMinUnitsPerJob;
};

// The threads of one document's reading, kept from block to block.
class MqoBlockWorkers {
public:
    explicit MqoBlockWorkers(const MqoThreading& threading = {})
        : m_team(threading.threads), m_minUnits(threading.minUnitsPerJob > 0 ? threading.minUnitsPerJob : 1) {}

    unsigned threads() const { return m_team.threads(); }
    std::size_t minUnitsPerJob() const { return m_minUnits; }
    void run(std::size_t jobs, const std::function<void(std::size_t)>& job) { m_team.run(jobs, job); }

private:
    s3d::WorkerTeam m_team;
    std::size_t m_minUnits;
};

// A job's share of a batch of block lines: `count` whole lines, the first of them line `first` of the batch.
struct MqoLineJob {
    s3d::StringView text;
    std::size_t first = 0, count = 0;
};

// Calls take(trimmed line, its index in the batch) for each line of the job, in order.
template <class Take>
void forEachJobLine(const MqoLineJob& job, Take&& take) {
    const s3d::StringView text = job.text;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < job.count; ++i) {
        const std::size_t lf = std::min(s3d::findUnit(text, u'\n', begin), text.size());
        take(s3d::trimView(text.substr(begin, lf - begin)), job.first + i);
        begin = lf + 1;
    }
}

// readBlockLines for the blocks that hold most of a document: the same lines up to the same closing line, taken a
// batch at a time from the reader's decoded text and cut into jobs for the workers. `batch(jobs, lines)` runs on
// the calling thread once for each batch of `lines` lines, which it may hand to workers.run; the batches come in
// the order of the lines. True when the lines ran out.
bool readBlockBatches(s3d::TextReader& reader, MqoBlockWorkers& workers,
                      const std::function<void(std::span<const MqoLineJob> jobs, std::size_t lines)>& batch);
