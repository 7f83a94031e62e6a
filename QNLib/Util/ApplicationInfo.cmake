# The application's name, version and identifier, and the addresses the about and support
# screens show, as build constants of BuildInfo.cpp. The addresses default to reserved example
# names: a packager sets the real ones.
set(QN_APP_IDENTIFIER "org.example.Vistrel" CACHE STRING "Reverse-DNS identifier of the application")
set(QN_APP_WEB_URL "https://example.org/" CACHE STRING "Web site shown as the application's home, about and help page")
set(QN_APP_SUPPORT_EMAIL "support@example.org" CACHE STRING "Support e-mail address")
target_compile_definitions(${QN_TARGET} PRIVATE
  QN_APP_NAME="${PROJECT_NAME}"
  QN_APP_VERSION="${PROJECT_VERSION}"
  QN_APP_IDENTIFIER="${QN_APP_IDENTIFIER}"
  QN_APP_WEB_URL="${QN_APP_WEB_URL}"
  QN_APP_SUPPORT_EMAIL="${QN_APP_SUPPORT_EMAIL}")
