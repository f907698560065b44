/*
 * Keeps the native interface messages in two constant tables, one for each language, and puts
 * values into their placeholders. A caller picks a table by language, reads an entry by its Ui
 * number as a view into static storage, and passes that view with name and value pairs to
 * fill_template. The tables never change and fill_template works only on its arguments and a local
 * string, so calls from several threads do not disturb each other.
 */
#include "src/lib/texts/ui_text.h"

namespace texts {
namespace {

// U+200F RIGHT-TO-LEFT MARK keeps a Latin file name or version in its place
// inside the Arabic sentence.
constexpr UiText kEnglish{{
    "Tavrenhold",  // 0
    "About Tavrenhold",  // 1
    "Check for Updates…",  // 2
    "Update Available…",  // 3
    "Open at Login",  // 4
    "Services",  // 5
    "Hide Tavrenhold",  // 6
    "Hide Others",  // 7
    "Show All",  // 8
    "Quit Tavrenhold",  // 9
    "Edit",  // 10
    "Undo",  // 11
    "Redo",  // 12
    "Cut",  // 13
    "Copy",  // 14
    "Paste",  // 15
    "Select All",  // 16
    "View",  // 17
    "Reload",  // 18
    "Zoom In",  // 19
    "Zoom Out",  // 20
    "Actual Size",  // 21
    "Full Screen",  // 22
    "Go",  // 23
    "Back",  // 24
    "Forward",  // 25
    "Dashboard Home",  // 26
    "Copy Page Link",  // 27
    "Open in Browser",  // 28
    "Workspace",  // 29
    "Print…",  // 30
    "Show Downloads",  // 31
    "Thermal Printer Approvals…",  // 32
    "Connection Settings…",  // 33
    "Point of Sale",  // 34
    "Tavrenhold — Point of Sale",  // 35
    "Sales are still waiting to sync",  // 36
    "Waiting to sync with your business: {count} (sales and register operations). They're saved on this computer, but they sync only while Point of Sale is open and connected. Keep it open until they sync, or close it and open it again later.",  // 37
    "Close",  // 38
    "Keep Open",  // 39
    "Window",  // 40
    "Minimize",  // 41
    "Zoom",  // 42
    "Close Window",  // 43
    "Download complete",  // 44
    "{file} is in your Downloads folder.",  // 45
    "Download failed",  // 46
    "{file} could not be saved. Check that Tavrenhold may use your Downloads folder, then try again.",  // 47
    "Page link copied",  // 48
    "You're offline, or the business website isn't responding. Check your connection, then use Reload.",  // 49
    "A new version of Tavrenhold is available",  // 50
    "Version {version} is ready to download. You have {current}. Download it, then open the installer to replace this version.",  // 51
    "Download",  // 52
    "Later",  // 53
    "Tavrenhold {current} is the latest version.",  // 54
    "We couldn't check for updates. Check your connection and try again.",  // 55
    "Connect to your business first.",  // 56
    "OK",  // 57
}};

// The position in the list is the only link to a Ui value; the numbers in the comments are for the
// reader. A string left out, or a comma missing between two, moves the later entries up by one and
// leaves the last view empty, and that still compiles. One string too many does not compile.
constexpr UiText kArabic{{
    "Tavrenhold",  // 0
    "عن Tavrenhold",  // 1
    "البحث عن تحديثات…",  // 2
    "فيه تحديث جديد…",  // 3
    "فتح التطبيق عند تسجيل الدخول",  // 4
    "الخدمات",  // 5
    "إخفاء Tavrenhold",  // 6
    "إخفاء البقية",  // 7
    "إظهار الكل",  // 8
    "إنهاء Tavrenhold",  // 9
    "تحرير",  // 10
    "تراجع",  // 11
    "إعادة",  // 12
    "قص",  // 13
    "نسخ",  // 14
    "لصق",  // 15
    "تحديد الكل",  // 16
    "عرض",  // 17
    "إعادة التحميل",  // 18
    "تكبير",  // 19
    "تصغير",  // 20
    "الحجم الفعلي",  // 21
    "ملء الشاشة",  // 22
    "انتقال",  // 23
    "رجوع",  // 24
    "تقدّم",  // 25
    "الرئيسية",  // 26
    "نسخ رابط الصفحة",  // 27
    "فتح في المتصفح",  // 28
    "مساحة العمل",  // 29
    "طباعة…",  // 30
    "عرض التنزيلات",  // 31
    "اعتماد الطابعات الحرارية…",  // 32
    "إعدادات الاتصال…",  // 33
    "نقطة البيع",  // 34
    "Tavrenhold — نقطة البيع",  // 35
    "فيه مبيعات لسا ما تزامنت",  // 36
    "عمليات ما تزامنت مع منشأتك للحين: {count} (مبيعات وعمليات صندوق). هي محفوظة على هذا الجهاز، لكنها تتزامن بس لما تكون نقطة البيع مفتوحة ومتصلة. خلّها مفتوحة لين تتزامن، أو أغلقها وافتحها مرة ثانية بعدين.",  // 37
    "إغلاق",  // 38
    "خلّها مفتوحة",  // 39
    "النافذة",  // 40
    "تصغير النافذة",  // 41
    "تكبير النافذة",  // 42
    "إغلاق النافذة",  // 43
    "اكتمل التنزيل",  // 44
    "\u200F{file} موجود في مجلد التنزيلات.",  // 45
    "ما اكتمل التنزيل",  // 46
    "ما قدرنا نحفظ \u200F{file}. تأكد إن Tavrenhold مسموح له يستخدم مجلد التنزيلات، وجرّب مرة ثانية.",  // 47
    "تم نسخ رابط الصفحة",  // 48
    "أنت غير متصل، أو موقع المنشأة ما يستجيب. تحقق من الاتصال، وبعدها اختر «إعادة التحميل».",  // 49
    "فيه إصدار جديد من Tavrenhold",  // 50
    "الإصدار {version} جاهز للتنزيل، والإصدار عندك {current}. نزّله وافتح ملف التثبيت عشان يحل محل هذا الإصدار.",  // 51
    "تنزيل",  // 52
    "لاحقًا",  // 53
    "عندك أحدث إصدار من Tavrenhold \u200F({current}).",  // 54
    "ما قدرنا نتحقق من التحديثات. تحقق من الاتصال وجرّب مرة ثانية.",  // 55
    "اتصل بمنشأتك أول.",  // 56
    "حسنًا",  // 57
}};

}  // namespace

const UiText& english_text() { return kEnglish; }
const UiText& arabic_text() { return kArabic; }

// The comparison covers the whole text and minds case, so "ar-SA" and "AR" both give the English
// table. The result refers to a static table and stays valid for the whole run.
const UiText& ui_text_for(std::string_view language) { return language == "ar" ? kArabic : kEnglish; }

namespace {

// The pair whose placeholder starts at the front of `rest`, if any.
const TemplatePair* placeholder_at(std::string_view rest, std::span<const TemplatePair> pairs) {
  for (const TemplatePair& pair : pairs) {
    const auto& name = pair.first;
    // The size test comes first because the later ones index into `rest`: for the name "file" it
    // asks for at least 6 characters, the braces at 0 and 5 and the name at 1 to 4.
    if (rest.size() >= name.size() + 2 && rest[0] == '{' && rest.substr(1, name.size()) == name &&
        rest[name.size() + 1] == '}') {
      return &pair;
    }
  }
  return nullptr;
}

}  // namespace

std::string fill_template(std::string_view text, std::span<const TemplatePair> pairs) {
  // One pass over the template: an inserted value (a file name, a version a
  // server sent) is never read again, so it cannot name a placeholder.
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t brace = text.find('{', at);
    if (brace == std::string_view::npos) break;
    result.append(text, at, brace - at);
    if (const TemplatePair* pair = placeholder_at(text.substr(brace), pairs)) {
      result.append(pair->second);
      // Goes on behind the closing brace: with "{file}" found at 3, `at` becomes 3 + 4 + 2 = 9.
      at = brace + pair->first.size() + 2;
    } else {
      // Only the brace itself is copied, so the next search starts right behind it and can still
      // find a placeholder there: in "{{file}}" with file = x the first brace is kept, the second
      // opens a match, and the result is "{x}".
      result.push_back('{');
      at = brace + 1;
    }
  }
  // Copies what follows the last brace handled; nothing is left when the template ended in a
  // placeholder.
  if (at < text.size()) result.append(text, at, std::string_view::npos);
  return result;
}

std::string fill_template(std::string_view text, std::initializer_list<TemplatePair> pairs) {
  // The span borrows the list's array, which lives until the caller's full expression ends; the
  // returned string owns its text, so it does not point into the list.
  return fill_template(text, std::span<const TemplatePair>(pairs.begin(), pairs.size()));
}

}  // namespace texts
