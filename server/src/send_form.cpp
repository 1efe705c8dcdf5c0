/*
 * Reads a multipart form one event at a time: on_part sorts each field and opens where its bytes
 * go, on_data appends to the field opened last and enforces the size limits, and finish checks the
 * position and UTF-8 before the share is stored. part_ and the running counters carry state
 * between calls. fail keeps only the first refusal, and every entry point returns false once
 * failed, so the parser stops. The files of a send are chained through next() on the previous
 * file's content.
 */
#include "send_form.h"

#include "geo.h"
#include "share_code.h"

namespace lumvane {
namespace {

// Longer than any plain decimal coordinate needs; longer text is refused as not a number.
constexpr std::size_t kMaxCoordinateText = 64;
// Fields the service does not know are skipped, but not without end.
constexpr std::size_t kMaxOtherParts = 16;

}  // namespace

// Only %22, %0D/%0d and %0A/%0a are decoded. Any other percent sequence stays as written: "a%22b"
// becomes a"b, but "%41" stays "%41".
std::string decode_form_filename(std::string_view raw) {
  std::string name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      std::string_view code = raw.substr(i + 1, 2);
      // Zero means the sequence is not one of the three, and the '%' is copied as it is.
      char decoded = code == "22" ? '"' : (code == "0D" || code == "0d") ? '\r' : (code == "0A" || code == "0a") ? '\n' : 0;
      if (decoded) {
        name += decoded;
        i += 2;
        continue;
      }
    }
    name += raw[i];
  }
  return name;
}

SendForm::SendForm(const Options& options, std::filesystem::path incoming_dir, std::string code)
    : options_(options), incoming_dir_(std::move(incoming_dir)) {
  share_.code = std::move(code);
}

bool SendForm::on_part(const PartHeader& header) {
  if (failed()) return false;
  // The cap is max_texts + max_files + 2 for latitude and longitude + kMaxOtherParts. Example:
  // with 10 texts and 5 files the cap is 33, so the 34th part is refused.
  if (++parts_ > options_.max_texts + options_.max_files + 2 + kMaxOtherParts) {
    return fail(413, "too many form fields");
  }
  if (header.name == "text") {
    if (share_.texts.size() >= options_.max_texts) {
      return fail(413, "more than " + std::to_string(options_.max_texts) + " texts");
    }
    // An empty text that on_data fills through back().
    share_.texts.emplace_back();
    part_ = Part::text;
  } else if (header.name == "latitude" || header.name == "longitude") {
    part_ = header.name == "latitude" ? Part::latitude : Part::longitude;
    // emplace() resets the value to empty, so a repeated latitude or longitude field replaces the
    // earlier one.
    coordinate(part_).emplace();
  } else if (header.name == "files") {
    if (share_.files.size() >= options_.max_files) {
      return fail(413, "more than " + std::to_string(options_.max_files) + " files");
    }
    // The files of a send follow one another in one temporary file.
    auto content = share_.files.empty() ? std::make_unique<TempFile>(incoming_dir_) : share_.files.back().content->next();
    // The name's UTF-8 is only checked in finish.
    share_.files.push_back({decode_form_filename(header.filename), std::move(content)});
    part_ = Part::file;
  } else {
    part_ = Part::ignored;
  }
  return true;
}

bool SendForm::on_data(std::string_view bytes) {
  if (failed()) return false;
  // Counts every byte, including ignored fields and file contents, so max_upload bounds the whole
  // form.
  received_ += bytes.size();
  if (received_ > options_.max_upload) {
    return fail(413, "upload larger than " + std::to_string(options_.max_upload) + " bytes");
  }
  switch (part_) {
    case Part::text:
      // This is a sum over all texts, so max_text limits the texts together, not each one.
      text_bytes_ += bytes.size();
      if (text_bytes_ > options_.max_text) {
        return fail(413, "text longer than " + std::to_string(options_.max_text) + " bytes");
      }
      share_.texts.back().append(bytes);
      break;
    case Part::latitude:
    case Part::longitude:
      if (coordinate(part_)->size() + bytes.size() > kMaxCoordinateText) {
        return fail(400, "latitude or longitude is not a number");
      }
      coordinate(part_)->append(bytes);
      break;
    case Part::file:
      share_.files.back().content->append(bytes);
      break;
    case Part::ignored:
      break;
  }
  return true;
}

bool SendForm::finish() {
  if (failed()) return false;
  // Both missing means the share has no position; only one present is refused.
  if (latitude_text_.has_value() != longitude_text_.has_value()) return fail(400, "latitude and longitude come together");
  if (latitude_text_) {
    auto latitude = parse_decimal(*latitude_text_);
    auto longitude = parse_decimal(*longitude_text_);
    if (!latitude || !longitude || !is_valid_position(*latitude, *longitude)) {
      return fail(400, "latitude and longitude must be numbers within -90..90 and -180..180");
    }
    share_.position = GeoPoint{*latitude, *longitude};
  }
  for (const auto& text : share_.texts) {
    if (!is_valid_utf8(text)) return fail(400, "text is not valid UTF-8");
  }
  for (const auto& file : share_.files) {
    if (!is_valid_utf8(file.filename)) return fail(400, "file name is not valid UTF-8");
  }
  // An empty text field means "no text", not a text to show.
  std::erase_if(share_.texts, [](const std::string& text) { return text.empty(); });
  return true;
}

bool SendForm::fail(int status, std::string message) {
  // Later refusals keep the first status and message but still return false, so callers can write
  // return fail(...).
  if (!failed()) {
    status_ = status;
    message_ = std::move(message);
  }
  return false;
}

}  // namespace lumvane
