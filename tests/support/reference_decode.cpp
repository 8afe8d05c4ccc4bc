// reference_decode: oggdec run on a scratch copy of the bytes.
#include "tests/support/reference_decode.h"

#include <stdexcept>

#include "tests/support/run_binary.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/scratch_folder.h"

namespace kelvane::test_support {

// Hands the bytes to oggdec through one scratch file and returns the raw PCM it leaves in another.
std::string reference_decode(const std::string& ogg)
{
    const fixtures::scratch_folder folder;
    const std::string in = folder.file("in.ogg");
    const std::string out = folder.file("out.raw");
    fixtures::write_file(in, ogg);
    const run_result result = run_program({"oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", out, in});
    // Also catches an oggdec that could not be started (127) or was killed by a signal (-1).
    if (result.status != 0) {
        throw std::runtime_error("oggdec failed: " + result.err);
    }
    return fixtures::read_file(out);
}

}  // namespace kelvane::test_support
