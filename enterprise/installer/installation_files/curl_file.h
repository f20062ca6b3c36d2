#ifndef ENTERPRISE_INSTALLER_INSTALLATION_FILES_CURL_FILE_H
#define ENTERPRISE_INSTALLER_INSTALLATION_FILES_CURL_FILE_H

// A thin wrapper of one libcurl easy handle for the remote installer file. Every operation answers
// libcurl's result code.

#include <curl/curl.h>

#include <memory>

#include "core/common/non_copyable.h"

namespace CurlFile {

// Owns one easy handle. A handle that could not be made is not detected here: every later call then
// fails with libcurl's own codes.
class CurlHandle : public Common::NonCopyable {
 public:
  CurlHandle();
  virtual ~CurlHandle();
  CURL* Get() const { return handle_; }

 private:
  CURL* handle_;
};

class CurlEasy : public Common::NonCopyable {
 public:
  virtual ~CurlEasy() = default;
  virtual CURLcode SetOpt(CURLoption option, const char* value) = 0;
  // Also for function pointers.
  virtual CURLcode SetOpt(CURLoption option, void* value) = 0;
  virtual CURLcode SetOpt(CURLoption option, long value) = 0;
  virtual CURLcode GetInfo(CURLINFO info, long& value) = 0;
  virtual CURLcode GetInfo(CURLINFO info, char*& value) = 0;
  virtual CURLcode GetInfo(CURLINFO info, curl_slist*& value) = 0;
  virtual CURLcode GetInfo(CURLINFO info, double& value) = 0;
  virtual CURLcode Perform() = 0;
};

class CurlEasyImpl : public CurlEasy {
 public:
  CurlEasyImpl();
  CURLcode SetOpt(CURLoption option, const char* value) override;
  CURLcode SetOpt(CURLoption option, void* value) override;
  CURLcode SetOpt(CURLoption option, long value) override;
  CURLcode GetInfo(CURLINFO info, long& value) override;
  CURLcode GetInfo(CURLINFO info, char*& value) override;
  CURLcode GetInfo(CURLINFO info, curl_slist*& value) override;
  CURLcode GetInfo(CURLINFO info, double& value) override;
  CURLcode Perform() override;

 private:
  std::shared_ptr<CurlHandle> handle_;
};

}  // namespace CurlFile

#endif
