// libcurl, loaded by the first request rather than when the program starts. Most starts of the
// panel and of qz3ctl ask no update service anything, and loading libcurl with the libraries
// it brings (TLS, Kerberos, LDAP, SSH, ...) took about a third of the panel's start.
#pragma once

#include <curl/curl.h>

namespace qz3::update {

struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_free) free;
};

// libcurl's functions, loaded and initialised (curl_global_init) once, whichever thread asks
// first; null when the library cannot be loaded or initialised. The library stays loaded to the
// end of the process.
const CurlLibrary* Curl();

}  // namespace qz3::update
