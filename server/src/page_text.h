#pragma once
// The words of the browser pages, in Japanese (the default, as the client
// is) and in English for browsers that ask for English first.
#include <string>
#include <string_view>

namespace lumvane {

struct PageText {
  const char* lang;  // of the html element
  const char* service_name;
  const char* home_intro_before_minutes;  // "This service keeps ... for "
  const char* minutes;                    // " minutes"
  const char* short_time;                 // when the lifetime is under a minute
  const char* home_intro_after;
  const char* links_look_like;  // followed by the link pattern
  const char* code_placeholder;
  const char* code_label;
  const char* open_button;
  const char* share_title;
  const char* share_heading;  // followed by the code
  const char* texts_heading;
  const char* files_heading;
  const char* no_name;
  const char* empty_share;
  const char* available_until;  // followed by the time
  const char* available_until_after;
  const char* not_found_title;
  const char* not_found_heading;
  const char* not_found_text;
  const char* limited_title;
  const char* limited_text_before;  // followed by the seconds
  const char* limited_text_after;
  const char* bad_code_title;
  const char* bad_code_heading;
};

// Japanese unless the first language of Accept-Language (by weight, then
// order) that the pages know is English.
const PageText& page_text_for(std::string_view accept_language);

}  // namespace lumvane
