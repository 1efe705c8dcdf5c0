/*
 * Picks the page language from an Accept-Language header and holds the two word tables, whose
 * entries follow PageText's fields in order. page_text_for splits the header at commas, reads each
 * range's weight with weight_of and matches the range to en or ja with is_language. It keeps the
 * known language with the highest weight, and Japanese when none beats zero.
 */
#include "page_text.h"

#include <cstdlib>
#include <string>

namespace lumvane {
namespace {

// The Japanese phrase follows the time, so available_until is empty and available_until_after
// holds it; the English table does the opposite.
const PageText kJapanese = {
    "ja",
    "Lumvane 共有サービス",
    "このサービスは、テキストとファイルを共有コードのもとに",
    "分間",
    "短い時間",
    "保管します。その間、コードを知っている人なら誰でも受け取れます。送信は Lumvane クライアントから、"
    "受信はクライアントかこのページでどうぞ。",
    "共有リンクの形式: ",
    "コード",
    "共有コード",
    "開く",
    "Lumvane 共有",
    "共有 ",
    "テキスト",
    "ファイル",
    "(名前なし)",
    "この共有は空です。",
    "",
    " まで受け取れます",
    "共有が見つかりません",
    "このコードの共有はありません",
    "コードが違うか、共有の期限が切れています。",
    "試行回数が多すぎます",
    "このアドレスから不明なコードが多く試されました。",
    " 秒後にもう一度お試しください。",
    "共有コードではありません",
    "共有コードではありません",
};

const PageText kEnglish = {
    "en",
    "Lumvane share service",
    "This service keeps texts and files under a share code for ",
    " minutes",
    "a short time",
    ". Whoever knows the code can fetch them until then. Send with the Lumvane client; receive with the client "
    "or here.",
    "Share links look like ",
    "code",
    "Share code",
    "Open",
    "Lumvane share",
    "Share ",
    "Texts",
    "Files",
    "(no name)",
    "This share is empty.",
    "Available until ",
    "",
    "No share",
    "No share under this code",
    "The code is wrong, or the share has expired.",
    "Too many attempts",
    "Too many unknown codes were tried from your address. Try again in ",
    " seconds.",
    "Bad code",
    "Not a share code",
};

std::string_view trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_language(std::string_view range, std::string_view language) {
  if (range.size() < language.size()) return false;
  for (std::size_t i = 0; i < language.size(); ++i) {
    // Or-ing 0x20 lowers ASCII letters, so EN-us matches en, while eng does not, since the range
    // must end or continue with a dash.
    if ((range[i] | 0x20) != language[i]) return false;
  }
  return range.size() == language.size() || range[language.size()] == '-';
}

// The weight of "q=0.8"; 1 without one, 0 for nonsense.
double weight_of(std::string_view parameters) {
  // Example: q=0.8 gives 0.8; q=abc, q=1.5 or text after the number give 0.
  auto q = parameters.find("q=");
  if (q == std::string_view::npos) return 1;
  std::string number(trim(parameters.substr(q + 2)));
  char* end = nullptr;
  double value = std::strtod(number.c_str(), &end);
  return end && *end == '\0' && value >= 0 && value <= 1 ? value : 0;
}

}  // namespace

const PageText& page_text_for(std::string_view accept_language) {
  const PageText* best = &kJapanese;
  double best_weight = 0;
  while (!accept_language.empty()) {
    auto comma = accept_language.find(',');
    std::string_view item = accept_language.substr(0, comma);
    accept_language = comma == std::string_view::npos ? std::string_view() : accept_language.substr(comma + 1);
    auto semicolon = item.find(';');
    std::string_view range = trim(item.substr(0, semicolon));
    double weight = semicolon == std::string_view::npos ? 1 : weight_of(item.substr(semicolon + 1));
    const PageText* text = is_language(range, "en") ? &kEnglish : is_language(range, "ja") ? &kJapanese : nullptr;
    // Strict > keeps the earlier of equal weights, and a weight of 0 never wins. Example:
    // en;q=0.5, ja gives Japanese; fr, en;q=0.8 gives English.
    if (text && weight > best_weight) {
      best = text;
      best_weight = weight;
    }
  }
  return *best;
}

}  // namespace lumvane
