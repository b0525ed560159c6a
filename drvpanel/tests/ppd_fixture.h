// PPDs of the form the system writes for its queues, for the plug-in's page tests.
#pragma once

#include <string>
#include <vector>

namespace drvpanel_test {

// A PickOne feature; choices "keyword/Display name".
inline std::string pick_one(const std::string &keyword, const std::string &def,
                            const std::vector<std::string> &choices) {
  // The keyword serves as its own display name, as in "*OpenUI *Duplex/Duplex: PickOne". def is
  // written as given, so it has to be a bare choice keyword without the "/Display name" part.
  std::string s = "*OpenUI *" + keyword + "/" + keyword + ": PickOne\n*OrderDependency: 20 AnySetup *" + keyword +
                  "\n*Default" + keyword + ": " + def + "\n";
  for (const auto &c : choices) s += "*" + keyword + " " + c + ": \"\"\n";
  return s + "*CloseUI: *" + keyword + "\n";
}

// Both groups and the two dimension lists are written from the same sizes, so a size appears under
// all four keywords.
inline std::string page_sizes(const std::vector<std::string> &sizes, const std::string &def) {
  std::string s;
  for (const char *k : {"PageSize", "PageRegion"}) {
    s += std::string("*OpenUI *") + k + ": PickOne\n*OrderDependency: 10 AnySetup *" + k + "\n*Default" + k +
         ": " + def + "\n";
    // z is the full "A4/A4" form. Whatever its name, a size is written as 595 by 842 points.
    for (const auto &z : sizes) s += std::string("*") + k + " " + z + ": \"<</PageSize[595 842]>>setpagedevice\"\n";
    s += std::string("*CloseUI: *") + k + "\n";
  }
  s += "*DefaultImageableArea: " + def + "\n*DefaultPaperDimension: " + def + "\n";
  // The imageable area starts at 0 0 and covers the whole sheet, so no size has margins.
  for (const auto &z : sizes) s += "*ImageableArea " + z + ": \"0 0 595 842\"\n*PaperDimension " + z + ": \"595 842\"\n";
  return s;
}

// features is appended last and must already be complete groups, such as the result of pick_one.
// default_size takes the keyword alone: "A4" for the size "A4/A4".
inline std::string ppd_text(const std::string &features, const std::vector<std::string> &sizes = {"A4/A4"},
                            const std::string &default_size = "A4") {
  return "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
         "*LanguageEncoding: ISOLatin1\n*PCFileName: \"QV0001.PPD\"\n*Manufacturer: \"Kalmoor\"\n"
         "*Product: \"(Sample)\"\n*ModelName: \"Sample\"\n*ShortNickName: \"Sample\"\n*NickName: \"Sample\"\n"
         "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: True\n*DefaultColorSpace: RGB\n"
         "*FileSystem: False\n*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n" +
         page_sizes(sizes, default_size) + features;
}

}  // namespace drvpanel_test
