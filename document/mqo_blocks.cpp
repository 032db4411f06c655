#include "document/mqo_blocks.hpp"

#include <cstdint>
#include <vector>

using s3d::StringView;

bool skipBlock(s3d::TextReader& reader) {
    s3d::StringView line;
    std::int64_t depth = 1;
    while (reader.readLineView(line)) {
        if (opensBlock(line)) {
            ++depth;
        } else if (closesByAnyBrace(line)) {
            if (--depth == 0) return false;
        }
    }
    return true;
}

namespace {

constexpr std::size_t npos = StringView::npos;

// The first "}" of a job's text and the line feeds before it.
struct JobScan {
    std::size_t brace = npos, lines = 0;
};

JobScan scanJob(StringView text) {
    JobScan scan;
    scan.brace = s3d::findUnit(text, u'}');
    scan.lines = s3d::countUnit(text.substr(0, std::min(scan.brace, text.size())), u'\n');
    return scan;
}

}  // namespace

bool readBlockBatches(s3d::TextReader& reader, MqoBlockWorkers& workers,
                      const std::function<void(std::span<const MqoLineJob> jobs, std::size_t lines)>& batch) {
    std::vector<MqoLineJob> jobs;
    std::vector<JobScan> scans;
    for (;;) {
        const StringView text = reader.peekLines();
        if (text.empty()) return true;
        // A brace near the start, as a small block has, is found without waking a thread.
        const std::size_t minUnits = workers.minUnitsPerJob();
        const std::size_t probe = std::min(text.size(), 2 * minUnits);
        std::size_t jobCount = 1;
        if (workers.threads() > 1 && text.size() > probe && s3d::findUnit(text.substr(0, probe), u'}') == npos)
            jobCount = std::min<std::size_t>(text.size() / minUnits, std::size_t{workers.threads()} * 4);

        // Each job takes whole lines: the cuts fall right after line feeds.
        jobs.clear();
        for (std::size_t k = 0, begin = 0; k < jobCount && begin < text.size(); ++k) {
            std::size_t end = text.size();
            if (k + 1 < jobCount) {
                const std::size_t lf = s3d::findUnit(text, u'\n', std::max(begin, text.size() / jobCount * (k + 1)));
                if (lf != npos) end = lf + 1;
            }
            jobs.push_back({text.substr(begin, end - begin)});
            begin = end;
        }
        scans.assign(jobs.size(), {});
        workers.run(jobs.size(), [&](std::size_t k) { scans[k] = scanJob(jobs[k].text); });

        // The block's lines run to the line that holds the first brace; the jobs after its own hold none of them.
        bool closed = false;
        std::size_t used = 0, lines = 0, kept = 0;
        while (kept < jobs.size() && !closed) {
            MqoLineJob& job = jobs[kept];
            const JobScan& scan = scans[kept++];
            job.first = lines;
            job.count = scan.lines;
            if (scan.brace != npos) {
                const std::size_t lf = job.text.rfind(u'\n', scan.brace);
                job.text = job.text.substr(0, lf == npos ? 0 : lf + 1);
                closed = true;
            } else if (job.text.back() != u'\n') {
                ++job.count;  // the last line of the file, which no line feed ends
            }
            used += job.text.size();
            lines += job.count;
        }
        jobs.resize(kept);
        if (lines > 0) batch(jobs, lines);
        reader.skipText(used);
        if (closed) {
            StringView closing;
            reader.readLineView(closing);
            return false;
        }
    }
}
