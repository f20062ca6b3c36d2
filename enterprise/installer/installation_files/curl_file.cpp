/*
 * Makes, configures, runs and frees one libcurl easy handle. CurlEasyImpl holds it through a
 * shared CurlHandle, and options stay set from one Perform to the next until they are overwritten.
 */
#include "enterprise/installer/installation_files/curl_file.h"

#include "enterprise/common/http/shared/curl_shared.h"

namespace CurlFile {

CurlHandle::CurlHandle() { handle_ = CurlShared::NewEasyHandle(); }

// curl_easy_cleanup ignores a null handle, so a failed creation needs no test here.
CurlHandle::~CurlHandle() { curl_easy_cleanup(handle_); }

CurlEasyImpl::CurlEasyImpl() : handle_(std::make_shared<CurlHandle>()) {}

// libcurl's type-checking macros want the option's own type; these forward the three kinds as they are.
CURLcode CurlEasyImpl::SetOpt(CURLoption option, const char* value) { return curl_easy_setopt(handle_->Get(), option, value); }
CURLcode CurlEasyImpl::SetOpt(CURLoption option, void* value) { return curl_easy_setopt(handle_->Get(), option, value); }
CURLcode CurlEasyImpl::SetOpt(CURLoption option, long value) { return curl_easy_setopt(handle_->Get(), option, value); }

CURLcode CurlEasyImpl::GetInfo(CURLINFO info, long& value) { return curl_easy_getinfo(handle_->Get(), info, &value); }
// For texts such as the effective URL the memory is libcurl's: do not free it, and copy it before
// the next transfer.
CURLcode CurlEasyImpl::GetInfo(CURLINFO info, char*& value) { return curl_easy_getinfo(handle_->Get(), info, &value); }
CURLcode CurlEasyImpl::GetInfo(CURLINFO info, curl_slist*& value) { return curl_easy_getinfo(handle_->Get(), info, &value); }
CURLcode CurlEasyImpl::GetInfo(CURLINFO info, double& value) { return curl_easy_getinfo(handle_->Get(), info, &value); }

CURLcode CurlEasyImpl::Perform() { return curl_easy_perform(handle_->Get()); }

}  // namespace CurlFile
