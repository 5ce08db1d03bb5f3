// Why each board image is or is not resident, from a report's per-image
// facts; see ReportCompare.h.
#include <cstdio>

#include "BoardImages.h"
#include "ReportCompare.h"

namespace report_compare {

namespace {

// A fact counts as present only when it carries a value; a fact with only a status, where the
// reading failed, does not.
bool Present(const Json &Fact) { return Fact.contains("value"); }

}  // namespace

// Checks in a fixed order: resident wins, then a missing "carried" fact marks a version 1 report,
// then not carried, then an unreadable depex, then unmet protocols; whatever remains counts as
// dispatched.
std::string ImageReason(const Json &Facts, const std::string &Image) {
  auto Field = [&](const char *Name) -> const Json * {
    std::string Key = "image." + Image + "." + Name;
    // Returns null when the document lacks the key, so every check below tests for null before
    // reading.
    return Facts.contains(Key) ? &Facts[Key] : nullptr;
  };
  const Json *Resident = Field("resident");
  if (Resident != nullptr && Present(*Resident) && (*Resident)["value"] == true) {
    return "resident";
  }
  const Json *Carried = Field("carried");
  if (Carried == nullptr) {
    return "not resident (a version 1 report does not say why)";
  }
  if (!Present(*Carried) || (*Carried)["value"] != true) {
    return "not carried in any firmware volume";
  }
  const Json *Depex = Field("depex");
  const Json *Missing = Field("depex_missing");
  // EFI_NOT_FOUND does not count as unreadable, so that image falls through to the later reasons.
  if (Depex != nullptr && !Present(*Depex) && (*Depex)["status"] != "EFI_NOT_FOUND") {
    return "carried, depex unreadable (" + (*Depex)["status"].get<std::string>() + "), not resident";
  }
  // An empty missing list means the depex was met.
  if (Missing != nullptr && Present(*Missing) && !(*Missing)["value"].get<std::string>().empty()) {
    return "depex unmet: " + (*Missing)["value"].get<std::string>() + " absent";
  }
  return "dispatched, not resident (entry failed or unloaded)";
}

std::vector<Reason> ImageReasons(const Json &Prediction, const Json &Live) {
  std::vector<Reason> Reasons;
  // Both documents are read for each image of the build's list, so the two sides pair by name.
  for (const char *Name : {BOARD_IMAGE_NAMES}) {
    Reasons.push_back({Name, ImageReason(Prediction["facts"], Name), ImageReason(Live["facts"], Name)});
  }
  return Reasons;
}

void WriteReasons(std::ostream &Out, const std::vector<Reason> &Reasons) {
  Out << "== Why each board image is or is not resident: prediction | live\n";
  for (const auto &R : Reasons) {
    char Head[96];
    // A head longer than the 96-byte buffer is cut short by snprintf.
    std::snprintf(Head, sizeof(Head), "  %-9s %-40s ", R.Predicted == R.Live ? "same" : "differs", R.Image.c_str());
    Out << Head << R.Predicted << " | " << R.Live << "\n";
  }
}

}  // namespace report_compare
