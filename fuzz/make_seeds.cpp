// Writes the fuzzer's seed corpus: a few tiny JPEGs covering the decoder's main paths.
//   make_fuzz_seeds DIR

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {
// One seed's file name, size and encoder settings. hSamp and vSamp matter only for colour, since
// writeSeed() skips them for grey.
struct Seed {
    const char *name;
    int width, height;
    bool gray;
    bool progressive;
    int restartRows; // 0: no restart markers
    bool optimize;
    int quality;
    int hSamp; // luma sampling factors: 2,2 gives 4:2:0, 1,1 gives 4:4:4
    int vSamp;
};

// Encodes one generated picture to path. False means that the file could not be opened or closed;
// an error inside libjpeg does not come back here, because the handler from jpeg_std_error()
// prints it and exits the process.
bool writeSeed(const std::string &path, const Seed &seed)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = JDIMENSION(seed.width);
    cinfo.image_height = JDIMENSION(seed.height);
    cinfo.input_components = seed.gray ? 1 : 3;
    cinfo.in_color_space = seed.gray ? JCS_GRAYSCALE : JCS_RGB;
    // Reads in_color_space, so it follows the input settings; it also resets quality, sampling and
    // restart settings, so those come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, seed.quality, TRUE);
    if (!seed.gray) {
        cinfo.comp_info[0].h_samp_factor = seed.hSamp;
        cinfo.comp_info[0].v_samp_factor = seed.vSamp;
    }
    if (seed.progressive)
        jpeg_simple_progression(&cinfo);
    // Counted in MCU rows: the 40x24 seed at 2,2 sampling has 16-line MCU rows, so two of them and
    // one restart between.
    cinfo.restart_in_rows = seed.restartRows;
    cinfo.optimize_coding = seed.optimize ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(seed.width * cinfo.input_components));
    for (int y = 0; y < seed.height; ++y) {
        // A gradient with an edge, so that the coefficients are not all zero.
        for (int x = 0; x < seed.width; ++x) {
            // The mask wraps large sums: x = 8, y = 0, c = 0 gives 296 + 120 = 416, stored as 160.
            for (int c = 0; c < cinfo.input_components; ++c)
                row[size_t(x * cinfo.input_components + c)] = JSAMPLE((x * 37 + y * 11 + c * 80 + (x > y ? 120 : 0)) & 255);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0;
}
} // namespace

// Exits with 2 on wrong usage and with 1 at the first seed that fails, leaving the later ones
// unwritten. DIR must exist, since fopen() creates no directories.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const Seed seeds[] = {
        {"baseline-420", 16, 16, false, false, 0, false, 75, 2, 2},
        {"baseline-444-optimized", 9, 7, false, false, 0, true, 90, 1, 1},
        {"baseline-422-odd", 33, 17, false, false, 0, false, 50, 2, 1},
        {"progressive-420", 24, 16, false, true, 0, false, 80, 2, 2},
        {"progressive-gray", 13, 29, true, true, 0, false, 85, 1, 1},
        {"gray", 8, 8, true, false, 0, false, 95, 1, 1},
        {"restart-markers", 40, 24, false, false, 1, false, 70, 2, 2},
        {"progressive-restart", 31, 9, false, true, 1, false, 60, 2, 2},
        {"one-pixel", 1, 1, false, false, 0, false, 75, 2, 2},
        {"wide-strip", 97, 2, false, false, 0, false, 30, 2, 2},
    };
    for (const Seed &seed : seeds) {
        const std::string path = std::string(argv[1]) + "/" + seed.name + ".jpg";
        if (!writeSeed(path, seed)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
