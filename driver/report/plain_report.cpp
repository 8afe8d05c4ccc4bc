// plain_report: the bytes that files and pipes get, as they have always been.
#include <utility>

#include "driver/report/console_text.h"
#include "driver/report/run_report.h"

namespace kelvane {

plain_report::plain_report(report_writer writer) : writer_(std::move(writer)) {}

void plain_report::line(std::string_view text)
{
    std::string bytes(text);
    bytes.push_back('\n');
    writer_(bytes);
}

void plain_report::setting_wrong(std::string_view message)
{
    line(message);
}

void plain_report::folder_not_directory(const std::string& /*shown_folder*/, int /*error*/,
                                        const std::string& /*holder*/)
{
    line(console_text::not_a_directory);
}

void plain_report::folder_failed(const std::string& /*shown_folder*/, const std::exception& error)
{
    line(error.what());
}

void plain_report::memory_short_to_start(const std::string& message, std::uint64_t /*least*/, bool /*limit*/)
{
    line(message);
}

void plain_report::conversion_message(const std::string& message)
{
    line(message);
}

}  // namespace kelvane
