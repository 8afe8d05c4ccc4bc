// run_file: the files a run reads and writes, as its failures name them. What failed and which file are two
// values, so that a new output is its file and its registration (run_outputs), not new kinds of failure.
#pragma once

namespace kelvane {

enum class run_file : unsigned char {
    music,      // music.dat
    index,      // titles_th105.txt
    archive_b,  // th105b.dat, read during the conversion
};

}  // namespace kelvane
