// Load-file reading of the package loader: S37 and Intel-hex images read into
// their bytes, in MB of image a second, beside srec_cat turning the same file
// into a binary.
#include <chrono>
#include <cstdio>

#include "truck/LinkGlobals.h"

#include "package_tools.h"
#include "truck/ui/TivaProcess.h"
#include <w32/testing.h>

using namespace flashtest;

// Turns one 4 MiB binary into each text format with srec_cat, then times five in-process reads
// against one srec_cat run on the same file. Missing tools exit with 0, a failed read with 1.
int main() {
  if (!HaveTools()) {
    std::printf("skipped: no zip, python3 or srec_cat\n");
    return 0;
  }
  SetLinkMessageHandler([](const std::string&, unsigned) { return LINK_IDOK; });
  w32::testing::TempDir dir("truckshell-loadfile-bench");
  const std::size_t size = 4u << 20;
  const std::string bin = dir.file("image.bin");
  MakeBinary(bin, size, 11);
  struct Format {
    const char* name;
    const char* file;
    const char* make;
    const char* read;
    bool s37;
  };
  // Four-byte addresses make srec_cat write S3 records; addresses this low would otherwise get
  // shorter record types.
  const Format formats[] = {{"S37", "image.s37", "-Motorola -address-length=4", "-Motorola", true},
                            {"Intel hex", "image.hex", "-Intel", "-Intel", false}};
  for (const auto& f : formats) {
    const std::string path = dir.file(f.file);
    SrecCat(bin, path, f.make);
    // Loaded before the clock starts, so the in-process time excludes file reading, while
    // srec_cat's includes process start and file access.
    const std::string text = ReadFile(path);
    CTivaProcess tiva;
    const int rounds = 5;
    const auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    for (int i = 0; i < rounds; ++i) {
      // A fresh image each round keeps GetLength to that round's bytes.
      MemFile image;
      if (!(f.s37 ? tiva.ReadS3Records(text, image) : tiva.ReadHexRecords(text, image))) {
        std::printf("%s: read failed\n", f.name);
        return 1;
      }
      bytes += image.GetLength();
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
    const auto tool = std::chrono::steady_clock::now();
    Run("srec_cat " + path + " " + f.read + " -o " + dir.file("out.bin") + " -binary >/dev/null 2>&1");
    const double theirs = std::chrono::duration<double>(std::chrono::steady_clock::now() - tool).count();
    // Mean image size: five reads of 4194304 bytes sum to 20971520, giving 4.0.
    const double mb = static_cast<double>(bytes / rounds) / (1u << 20);
    // Both speeds divide by image size, not text size. A ratio above 1 means the in-process read
    // is faster: 0.2 s against 0.1 s prints 2.00.
    std::printf("%-9s  %.1f MB image from %.1f MB of text: %.1f MB/s; srec_cat -binary %.1f MB/s; ratio %.2f\n", f.name,
                mb, text.size() / double(1u << 20), mb / ours, mb / theirs, theirs / ours);
  }
  return 0;
}
