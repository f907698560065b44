#pragma once
// The native interface texts, in English and Arabic, and the one helper that
// fills their placeholders ({count}, {file}, {version}, {current}).

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace texts {

// Entry n of the Arabic table is the same message as entry n of the English one.
enum class Ui : std::size_t {
  kProductName = 0,
  kAbout = 1,
  kCheckForUpdates = 2,
  kUpdateAvailable = 3,
  kOpenAtLogin = 4,
  kServices = 5,
  kHide = 6,
  kHideOthers = 7,
  kShowAll = 8,
  kQuit = 9,
  kEdit = 10,
  kUndo = 11,
  kRedo = 12,
  kCut = 13,
  kCopy = 14,
  kPaste = 15,
  kSelectAll = 16,
  kView = 17,
  kReload = 18,
  kZoomIn = 19,
  kZoomOut = 20,
  kActualSize = 21,
  kFullScreen = 22,
  kGo = 23,
  kBack = 24,
  kForward = 25,
  kDashboardHome = 26,
  kCopyPageLink = 27,
  kOpenInBrowser = 28,
  kWorkspace = 29,
  kPrint = 30,
  kShowDownloads = 31,
  kThermalPrinterApprovals = 32,
  kConnectionSettings = 33,
  kPointOfSale = 34,
  kPosWindowTitle = 35,
  kPosPendingTitle = 36,
  kPosPendingMessage = 37,
  kPosClose = 38,
  kPosKeepOpen = 39,
  kWindow = 40,
  kMinimize = 41,
  kZoom = 42,
  kCloseWindow = 43,
  kDownloadComplete = 44,
  kDownloadCompleteBody = 45,
  kDownloadFailed = 46,
  kDownloadFailedBody = 47,
  kPageLinkCopied = 48,
  kOfflineToast = 49,
  kNewVersionTitle = 50,
  kNewVersionBody = 51,
  kDownload = 52,
  kLater = 53,
  kLatestVersion = 54,
  kUpdateCheckFailed = 55,
  kConnectFirst = 56,
  kOk = 57,
};

inline constexpr std::size_t kUiTextCount = 58;

struct UiText {
  std::array<std::string_view, kUiTextCount> entries;

  [[nodiscard]] std::string_view operator[](Ui id) const { return entries[static_cast<std::size_t>(id)]; }
};

[[nodiscard]] const UiText& english_text();
[[nodiscard]] const UiText& arabic_text();

// Arabic exactly when `language` is the two bytes "ar"; English otherwise.
[[nodiscard]] const UiText& ui_text_for(std::string_view language);

using TemplatePair = std::pair<std::string_view, std::string_view>;

// Replaces every "{name}" of the pairs by its value, in one pass from left to
// right: what a value inserts is never searched again, so a value holding a
// placeholder keeps it as text. Where two pairs bear one name, the first
// wins. No escapes: any other brace stays as it is.
[[nodiscard]] std::string fill_template(std::string_view text, std::span<const TemplatePair> pairs);
[[nodiscard]] std::string fill_template(std::string_view text, std::initializer_list<TemplatePair> pairs);

}  // namespace texts
