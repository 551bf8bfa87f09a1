// Item list throughput: Add and Find of synthetic names at 100k and 1M items. A look-up by name
// must cost about the same in a list of a million items as in one of a hundred thousand, so the
// two throughputs are printed side by side with their ratio.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_item.h"

namespace {

using Clock = std::chrono::steady_clock;

zp::String SyntheticName(int I) {
  // Folder-like prefixes shared by many names, as in real archives.
  std::string S = "project/module" + std::to_string(I % 512) + "/src/file_" + std::to_string(I) + ".cpp";
  return zp::String(S.begin(), S.end());
}

struct Result {
  double AddPerSecond = 0;
  double FindPerSecond = 0;
};

Result Run(int Count) {
  std::vector<zp::String> Names;
  Names.reserve(static_cast<size_t>(Count));
  for (int I = 0; I < Count; ++I) Names.push_back(SyntheticName(I));

  zp::TZpArchiveList List(true);
  const auto AddStart = Clock::now();
  for (const zp::String& Name : Names) {
    auto Item = std::make_unique<zp::TZpArchiveItem>();
    Item->SetFileName(Name);
    List.Add(std::move(Item));
  }
  const double AddSeconds = std::chrono::duration<double>(Clock::now() - AddStart).count();

  long long Checksum = 0;
  const auto FindStart = Clock::now();
  for (const zp::String& Name : Names) Checksum += List.Find(Name);
  const double FindSeconds = std::chrono::duration<double>(Clock::now() - FindStart).count();
  const long long Expected = static_cast<long long>(Count) * (Count - 1) / 2;
  if (Checksum != Expected) std::fprintf(stderr, "archive_list: wrong positions (%lld, expected %lld)\n", Checksum, Expected);
  return {Count / AddSeconds, Count / FindSeconds};
}

}  // namespace

int main() {
  const Result Small = Run(100000);
  const Result Large = Run(1000000);
  std::printf("archive_list/add-100k items/s=%.0f\n", Small.AddPerSecond);
  std::printf("archive_list/find-100k items/s=%.0f\n", Small.FindPerSecond);
  std::printf("archive_list/add-1M items/s=%.0f\n", Large.AddPerSecond);
  std::printf("archive_list/find-1M items/s=%.0f\n", Large.FindPerSecond);
  // Linear scaling keeps the per-item rate; a ratio of 10 would mean a look-up cost growing with
  // the list (the 1M run taking 100 times the 100k run).
  const double AddRatio = Small.AddPerSecond / Large.AddPerSecond;
  const double FindRatio = Small.FindPerSecond / Large.FindPerSecond;
  std::printf("archive_list/scaling 100k-over-1M add-rate-ratio=%.2f find-rate-ratio=%.2f limit=10 %s\n", AddRatio,
              FindRatio, (AddRatio < 10 && FindRatio < 10) ? "linear" : "NOT-LINEAR");
  return (AddRatio < 10 && FindRatio < 10) ? 0 : 1;
}
