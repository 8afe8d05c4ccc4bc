// run_report: everything the run tells, each event once: the terminal report says it in a person's words, the
// plain report writes the bytes that files and pipes get.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/report/conversion_report.h"
#include "driver/report/report_lines.h"
#include "musiclist/music_list.h"

namespace kelvane {

// The paths a conversion's lines name, as the system gives them.
struct conversion_paths {
    std::string music;      // music.dat
    std::string index;      // titles_th105.txt
    std::string archive_b;  // th105b.dat
    std::string folder;     // the game folder as the user gave it
};
// The shown path of a file that a failure names.
[[nodiscard]] inline const std::string& shown_file(const conversion_paths& paths, run_file file)
{
    switch (file) {
    case run_file::music: return paths.music;
    case run_file::index: return paths.index;
    case run_file::archive_b: return paths.archive_b;
    }
    return paths.music;
}

// What a file system had free, and where it is mounted, as the system names it.
struct space_left {
    std::uint64_t free = 0;
    std::string where;
};
// What the end of a conversion looks like from outside it, for a person: what the file system of music.dat has
// free when a full disk ended the run (empty otherwise, or when the system does not say), and whether an output
// that could not be made is a read-only file in a folder that allows writing.
struct ending_facts {
    std::optional<space_left> space;
    bool output_read_only = false;
};
// Asked only by a report that tells them.
using ending_query = std::function<ending_facts()>;

// Told of a run's events in order, and of the conversion's as its observer.
class run_report : public conversion_observer {
public:
    // The command line had arguments past the folder, which are not read.
    virtual void arguments_ignored(const std::vector<std::string>& ignored) = 0;
    // The environment gives a setting wrong: message is written wherever standard error goes.
    virtual void setting_wrong(std::string_view message) = 0;
    // The folder argument is no directory (error an errno code, 0: none known); shown_folder as the user wrote it,
    // holder the folder that holds the file it names when that is one of the game's archives or lies beside them.
    virtual void folder_not_directory(const std::string& shown_folder, int error, const std::string& holder) = 0;
    // The folder's test or its paths raised error.
    virtual void folder_failed(const std::string& shown_folder, const std::exception& error) = 0;
    // Lines only a person is told: what stopped the run before the conversion, or what it goes on without.
    virtual void tell(const report_lines& lines) = 0;
    // Why the run goes on without the music list's titles (a person's lines only); told before the conversion's own
    // lines unless the run cannot start.
    virtual void titles_missing(const report_lines& lines) = 0;
    // Not one decoding thread started, for want of address space: message is the conversion's own; least is the
    // address space limit that would do (ulimit -v), or with no such limit on the system the free address space.
    virtual void memory_short_to_start(const std::string& message, std::uint64_t least, bool limit) = 0;
    // The sizes of the tracks' entries in archive B, in key order, and a look at the streams that judges each
    // one's PCM (0: no judgement), asked only by a report that shows it: what the total PCM is judged by until it
    // is known.
    virtual void entries_known(std::vector<std::uint64_t> sizes,
                               const std::function<std::vector<std::uint64_t>()>& judged_pcm) = 0;
    // The titles that name the tracks in later lines; titles must outlive the report's calls.
    virtual void titles_known(const music_list& titles) = 0;
    // The conversion's own message (no decoding thread), as the system's text.
    virtual void conversion_message(const std::string& message) = 0;
    // A signal stopped the conversion, with its files cut to the tracks the index lists.
    virtual void conversion_interrupted(std::size_t listed, std::size_t tracks) = 0;
    // The end of a conversion that ran.
    virtual void conversion_ended(const conversion_result& result, const conversion_paths& paths,
                                  const ending_query& facts) = 0;
};

// Where a report's bytes go, each call one whole text to write and flush at once.
using report_writer = std::function<void(std::string_view)>;

// The bytes files and pipes get: the setting's and the folder's messages and the conversion's message, as they
// are, each with a line feed; nothing else.
class plain_report final : public run_report {
public:
    explicit plain_report(report_writer writer);
    void arguments_ignored(const std::vector<std::string>& /*ignored*/) override {}
    void setting_wrong(std::string_view message) override;
    void folder_not_directory(const std::string& shown_folder, int error, const std::string& holder) override;
    void folder_failed(const std::string& shown_folder, const std::exception& error) override;
    void tell(const report_lines& /*lines*/) override {}
    void titles_known(const music_list& /*titles*/) override {}
    void titles_missing(const report_lines& /*lines*/) override {}
    void entries_known(std::vector<std::uint64_t> /*sizes*/,
                       const std::function<std::vector<std::uint64_t>()>& /*judged_pcm*/) override
    {
    }
    void memory_short_to_start(const std::string& message, std::uint64_t least, bool limit) override;
    void conversion_message(const std::string& message) override;
    void conversion_interrupted(std::size_t /*listed*/, std::size_t /*tracks*/) override {}
    void conversion_ended(const conversion_result& /*result*/, const conversion_paths& /*paths*/,
                          const ending_query& /*facts*/) override
    {
    }

private:
    void line(std::string_view text);
    report_writer writer_;
};

}  // namespace kelvane
