#include "app/handlerfactory.h"

#include "engine/limits.h"
#include "groups/ftp/ftpgroup.h"
#include "groups/http/httpgroup.h"
#include "groups/local/promptgroup.h"
#include "groups/local/sysgroup.h"
#include "groups/local/waitgroup.h"
#include "groups/mail/smtpgroup.h"

// One include and one case per group handler.

std::unique_ptr<CGroupHandler> CreateGroupHandler(int group) {
  switch (group) {
    case GROUP_FTP:
      return std::make_unique<CFtpGroup>();
    case GROUP_HTTP:
      return std::make_unique<CHttpGroup>();
    case GROUP_SMTP:
      return std::make_unique<CSmtpGroup>();
    case GROUP_SYS:
      return std::make_unique<CSysGroup>();
    case GROUP_PROMPT:
      return std::make_unique<CPromptGroup>();
    case GROUP_WAIT:
      return std::make_unique<CWaitGroup>();
    default:
      return nullptr;
  }
}
