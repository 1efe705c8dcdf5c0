// The contract the client page talks to: send, receive, nearby, manifest,
// and the QR script for self-hosted use.
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "clock_text.h"
#include "counted_lookup.h"
#include "geo.h"
#include "qr_script.h"
#include "service_context.h"
#include "share_code.h"
#include "share_json_stream.h"

namespace lumvane {
namespace {

constexpr double kNearbyRadiusMetres = 40.0;
constexpr std::size_t kMaxNearbyDevices = 100;
constexpr std::size_t kMaxCoordinateText = 64;
constexpr std::size_t kMaxNearbyBody = 4096;

void refuse_rate_limited(httplib::Response& response, std::int64_t retry_after) {
  response.set_header("Retry-After", std::to_string(retry_after));
  send_error(response, 429, "too many failed lookups from this address; retry in " + std::to_string(retry_after) + " s");
}

// Browsers write '"', CR and LF in multipart file names as %22, %0D and %0A;
// reading them back gives the name the user picked.
std::string decode_form_filename(const std::string& raw) {
  std::string name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      std::string code = raw.substr(i + 1, 2);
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

// Collects one send's multipart form as it streams in. After a refusal it
// keeps reading and dropping the rest, so that the client sees the answer.
class SendForm {
 public:
  SendForm(const ServiceContext& context, std::string code) : context_(context) { share_.code = std::move(code); }

  bool on_part(const httplib::MultipartFormData& header) {
    if (failed()) return true;
    if (header.name == "text") {
      share_.texts.emplace_back();
      part_ = Part::text;
    } else if (header.name == "latitude" || header.name == "longitude") {
      part_ = header.name == "latitude" ? Part::latitude : Part::longitude;
      coordinate(part_).emplace();
    } else if (header.name == "files") {
      if (share_.files.size() >= context_.options.max_files) {
        return fail(413, "more than " + std::to_string(context_.options.max_files) + " files");
      }
      share_.files.push_back({decode_form_filename(header.filename), std::make_unique<TempFile>(context_.incoming_dir)});
      part_ = Part::file;
    } else {
      part_ = Part::ignored;
    }
    return true;
  }

  bool on_data(const char* data, std::size_t length) {
    if (failed()) return true;
    received_ += length;
    if (received_ > context_.options.max_upload) {
      return fail(413, "upload larger than " + std::to_string(context_.options.max_upload) + " bytes");
    }
    switch (part_) {
      case Part::text:
        text_bytes_ += length;
        if (text_bytes_ > context_.options.max_text) {
          return fail(413, "text longer than " + std::to_string(context_.options.max_text) + " bytes");
        }
        share_.texts.back().append(data, length);
        break;
      case Part::latitude:
      case Part::longitude:
        if (coordinate(part_)->size() + length > kMaxCoordinateText) return fail(400, "latitude or longitude is not a number");
        coordinate(part_)->append(data, length);
        break;
      case Part::file:
        share_.files.back().content->append(std::string_view(data, length));
        break;
      case Part::ignored:
        break;
    }
    return true;
  }

  // Checks what arrived; on success the share is ready to store.
  bool finish() {
    if (failed()) return false;
    if (latitude_text_.has_value() != longitude_text_.has_value()) {
      return refuse(400, "latitude and longitude come together");
    }
    if (latitude_text_) {
      auto latitude = parse_decimal(*latitude_text_);
      auto longitude = parse_decimal(*longitude_text_);
      if (!latitude || !longitude || !is_valid_position(*latitude, *longitude)) {
        return refuse(400, "latitude and longitude must be numbers within -90..90 and -180..180");
      }
      share_.position = GeoPoint{*latitude, *longitude};
    }
    for (const auto& text : share_.texts) {
      if (!is_valid_utf8(text)) return refuse(400, "text is not valid UTF-8");
    }
    for (const auto& file : share_.files) {
      if (!is_valid_utf8(file.filename)) return refuse(400, "file name is not valid UTF-8");
    }
    // An empty text field means "no text", not a text to show.
    std::erase_if(share_.texts, [](const std::string& text) { return text.empty(); });
    return true;
  }

  // For the final checks: records the refusal and reports failure.
  bool refuse(int status, std::string message) {
    fail(status, std::move(message));
    return false;
  }
  // For the streaming callbacks: records the refusal and keeps reading.
  bool fail(int status, std::string message) {
    if (!failed()) {
      status_ = status;
      message_ = std::move(message);
    }
    return true;
  }
  bool failed() const { return status_ != 0; }
  int status() const { return status_; }
  const std::string& message() const { return message_; }
  NewShare& share() { return share_; }

 private:
  enum class Part { ignored, text, latitude, longitude, file };
  std::optional<std::string>& coordinate(Part part) { return part == Part::latitude ? latitude_text_ : longitude_text_; }

  const ServiceContext& context_;
  NewShare share_;
  Part part_ = Part::ignored;
  std::optional<std::string> latitude_text_, longitude_text_;
  std::uint64_t received_ = 0, text_bytes_ = 0;
  int status_ = 0;
  std::string message_;
};

void handle_send(ServiceContext& context, const httplib::Request& request, httplib::Response& response,
                 const httplib::ContentReader& reader) {
  // Reads and drops the body, so that the answer reaches the client.
  auto drain = [&] {
    auto drop = [](const char*, std::size_t) { return true; };
    if (request.is_multipart_form_data()) reader([](const httplib::MultipartFormData&) { return true; }, drop);
    else reader(drop);
  };
  if (request.get_param_value("mode") != "send") {
    drain();
    response.set_header("Allow", "GET, OPTIONS");
    return send_error(response, 405, "POST is for mode=send");
  }
  auto check = normalize_code(request.get_param_value("code"));
  if (!check.code) {
    drain();
    return send_error(response, 400, check.error);
  }
  std::string address = context.client_address(request);
  CountedLookup lookup(context.limiter, address, now_millis());
  if (auto wait = lookup.refused()) {
    drain();
    return refuse_rate_limited(response, *wait);
  }
  if (!request.is_multipart_form_data()) {
    drain();
    return send_error(response, 400, "send expects a multipart/form-data body");
  }

  SendForm form(context, *check.code);
  form.share().sender = address;
  bool complete = reader([&](const httplib::MultipartFormData& header) { return form.on_part(header); },
                         [&](const char* data, std::size_t length) { return form.on_data(data, length); });
  if (!complete && !form.failed()) {
    if (response.status == 413) form.fail(413, "upload larger than " + std::to_string(context.options.max_upload) + " bytes");
    else form.fail(400, "malformed multipart form or incomplete body");
  }
  if (!form.finish()) return send_error(response, form.status(), form.message());

  std::int64_t now = now_millis();
  std::int64_t expires_at = now + context.options.ttl.count();
  switch (context.store.put(form.share(), now, expires_at)) {
    case Store::PutResult::stored:
      break;
    case Store::PutResult::code_taken:
      // A taken code tells a guesser the code is live: it counts as a failed lookup.
      lookup.failed();
      return send_error(response, 409, "this code is in use by a live share; choose another code");
    case Store::PutResult::storage_full:
      return send_error(response, 507, "the service's storage is full; try again when older shares have expired");
    case Store::PutResult::too_many_positioned:
      return send_error(response, 429, "too many live shares with a position from this address");
  }
  nlohmann::json files = nlohmann::json::array();
  for (const auto& file : form.share().files) {
    files.push_back({{"filename", file.filename}, {"size", file.content->size()}});
  }
  send_json(response, 200,
            {{"status", "ok"}, {"code", *check.code}, {"expires_at", iso8601_local(expires_at)}, {"files", files}});
}

void handle_receive(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
  auto check = normalize_code(request.get_param_value("code"));
  if (!check.code) return send_error(response, 400, check.error);
  std::int64_t now = now_millis();
  CountedLookup lookup(context.limiter, context.client_address(request), now);
  if (auto wait = lookup.refused()) return refuse_rate_limited(response, *wait);
  auto share = context.store.find(*check.code, now);
  if (!share) {
    lookup.failed();
    send_json(response, 404, {{"status", "not_found"}, {"message", "no share under this code, or it has expired"}});
    return;
  }
  auto stream = std::make_shared<ShareJsonStream>(context.store, *share, iso8601_local(share->expires_at));
  response.status = 200;
  response.set_header("Cache-Control", "no-store");
  auto piece = std::make_shared<std::string>();
  response.set_content_provider(
      static_cast<std::size_t>(stream->length()), "application/json",
      [stream, piece](std::size_t, std::size_t, httplib::DataSink& sink) {
        // Runs after the handler, outside the server's exception handling.
        try {
          if (!stream->next(*piece)) return false;
          return piece->empty() || sink.write(piece->data(), piece->size());
        } catch (const std::exception&) {
          return false;
        }
      });
}

void handle_nearby(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
  if (request.body.size() > kMaxNearbyBody) return send_error(response, 413, "nearby request body too large");
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return send_error(response, 400, "body must be a JSON object with numbers latitude and longitude");
  }
  auto latitude = body.find("latitude");
  auto longitude = body.find("longitude");
  if (latitude == body.end() || longitude == body.end() || !latitude->is_number() || !longitude->is_number() ||
      !is_valid_position(latitude->get<double>(), longitude->get<double>())) {
    return send_error(response, 400, "latitude and longitude must be numbers within -90..90 and -180..180");
  }
  GeoPoint centre{latitude->get<double>(), longitude->get<double>()};
  std::int64_t now = now_millis();
  if (auto wait = context.nearby_limiter.acquire(context.client_address(request), now)) {
    response.set_header("Retry-After", std::to_string(*wait));
    return send_error(response, 429, "too many nearby searches from this address; retry in " + std::to_string(*wait) + " s");
  }
  auto found = context.store.nearby(centre, kNearbyRadiusMetres, now, kMaxNearbyDevices);
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& share : found) {
    devices.push_back({{"code", share.code}, {"distance", std::round(share.distance * 10) / 10}});
  }
  send_json(response, 200, {{"count", devices.size()}, {"devices", devices}});
}

}  // namespace

void add_api_routes(httplib::Server& server, ServiceContext& context) {
  server.Post("/Lumvane", [&context](const httplib::Request& request, httplib::Response& response,
                                     const httplib::ContentReader& reader) {
    handle_send(context, request, response, reader);
  });
  server.Post("/code/quick", [&context](const httplib::Request& request, httplib::Response& response) {
    handle_nearby(context, request, response);
  });
  server.Get("/code/quick", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Allow", "POST, OPTIONS");
    send_error(response, 405, "nearby search uses POST with a JSON body");
  });
  server.Get("/lumvane.json", [&context](const httplib::Request&, httplib::Response& response) {
    const Options& options = context.options;
    std::string home = options.base_url() + "/";
    response.set_header("Cache-Control", "no-cache");
    send_json(response, 200,
              {{"wver", options.latest_version},
               {"wlink", options.download_url.empty() ? home : options.download_url},
               {"link", options.shortcut_url.empty() ? home : options.shortcut_url}});
  });
  server.Get("/ajax/libs/qrcodejs/1.0.0/qrcode.min.js", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "public, max-age=31536000, immutable");
    response.set_content(reinterpret_cast<const char*>(qr_script_bytes), qr_script_size, "application/javascript");
  });
  server.Get("/Lumvane", [&context](const httplib::Request& request, httplib::Response& response) {
    std::string mode = request.get_param_value("mode");
    if (mode == "get") return handle_receive(context, request, response);
    if (mode == "send") {
      response.set_header("Allow", "POST, OPTIONS");
      return send_error(response, 405, "mode=send uses POST");
    }
    if (request.has_param("mode")) return send_error(response, 400, "mode must be get or send");
    // Without a mode this is the share link of the code "Lumvane".
    serve_share_page(context, code_from_share_link(request), request, response);
  });
}

}  // namespace lumvane
