#pragma once
// One send's multipart form as it streams in: texts, a position and files,
// checked against the limits as they arrive. Files go to one temporary file
// for the whole send, so a send holds a single descriptor however many
// files it carries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "multipart.h"
#include "options.h"
#include "store.h"

namespace lumvane {

class SendForm : public MultipartParser::Handler {
 public:
  SendForm(const Options& options, std::filesystem::path incoming_dir, std::string code);

  // Stop reading once the form is refused: the answer is known.
  bool on_part(const PartHeader& header) override;
  bool on_data(std::string_view bytes) override;

  // Checks what arrived; on success share() is ready to store.
  bool finish();
  // Records a refusal (the first one wins); returns false.
  bool fail(int status, std::string message);
  bool failed() const { return status_ != 0; }
  int status() const { return status_; }
  const std::string& message() const { return message_; }
  NewShare& share() { return share_; }

 private:
  enum class Part { ignored, text, latitude, longitude, file };
  std::optional<std::string>& coordinate(Part part) { return part == Part::latitude ? latitude_text_ : longitude_text_; }

  const Options& options_;
  std::filesystem::path incoming_dir_;
  NewShare share_;
  Part part_ = Part::ignored;
  std::size_t parts_ = 0;
  std::optional<std::string> latitude_text_, longitude_text_;
  std::uint64_t received_ = 0, text_bytes_ = 0;
  int status_ = 0;
  std::string message_;
};

// Browsers write '"', CR and LF in multipart file names as %22, %0D and %0A;
// reading them back gives the name the user picked.
std::string decode_form_filename(std::string_view raw);

}  // namespace lumvane
