#include "app/usage.h"

namespace sfprom::app {

std::string_view usageLine() { return "usage: sfprom [--check-config [FILE] | --version]\n"; }

std::string_view helpText() {
  return R"(usage: sfprom                        serve the metrics, with the settings below
       sfprom --check-config [FILE]  check a configuration file (FILE, else SFPROM_CONFIG) and exit
       sfprom --check-config --online [FILE]
                                     the same, then log in with the settings below and have the org
                                     check every query without running it (one API call each)
       sfprom --version              print the version and the git commit
       sfprom --help                 print this help

Before deploying a file: sfprom --check-config FILE, then sfprom --check-config --online FILE.

Settings come from the environment, seeded from .env in the working directory (the environment wins).

  PORT                            port or service name to listen on, on every interface (default 3000)
  SFPROM_LISTEN_ADDRESS           host:port, [ipv6]:port or :port to listen at instead of PORT
  METRICS_PATH                    path of the metrics endpoint (default metrics); may be a path template
  SALESFORCE_URL                  login endpoint (default https://login.salesforce.com)
  SALESFORCE_API_VERSION          API version of the login and the queries (default 51.0)
  SALESFORCE_AUTH                 login method: soap (default), client_credentials or jwt_bearer
  SALESFORCE_CLIENT_ID            client identifier; the connected app's consumer key for OAuth
  SALESFORCE_CLIENT_TOKEN         soap: the app credential; client_credentials: the consumer secret
  SALESFORCE_CLIENT_TOKEN_FILE    file holding SALESFORCE_CLIENT_TOKEN instead (one final line feed dropped)
  SALESFORCE_USER                 API user name (soap, jwt_bearer)
  SALESFORCE_PWD                  the user's password (soap)
  SALESFORCE_PWD_FILE             file holding SALESFORCE_PWD instead
  SALESFORCE_SECURITY_TOKEN       the user's security token, appended to the password (soap)
  SALESFORCE_SECURITY_TOKEN_FILE  file holding SALESFORCE_SECURITY_TOKEN instead
  SALESFORCE_JWT_KEY_FILE         PEM RSA private key signing the assertion (jwt_bearer)
  SALESFORCE_JWT_AUDIENCE         the assertion's audience (default https://login.salesforce.com)
  SFPROM_CONFIG                   YAML file of the queries and metrics (default: the built-in ones)
  SFPROM_WEB_CONFIG               web configuration file: TLS and basic authentication (default plain HTTP)
  SFPROM_SELF_METRICS             true: every scrape also reports on itself (default false)
  SFPROM_MIN_INTERVAL             seconds within which scrapes share one Salesforce collection (default 0)
  SFPROM_API_USAGE_CEILING        a share (0, 1] of the org's daily API limit beyond which no query goes out
  SFPROM_TEST_ENDPOINT            false: /test answers 404 and never contacts Salesforce (default true)
  SFPROM_ON_LOGIN_FAILURE         soap: exit (default) ends sfprom on a failed login; continue logs it
  SFPROM_SCRAPE_TIMEOUT           seconds of a scrape's Salesforce work when the scraper names none (default 120)
  SFPROM_READ_HEADER_TIMEOUT      seconds a request head may take to arrive (default 30)
  SFPROM_MAX_CONNECTIONS          connections served at once (default 512)
  SFPROM_MAX_ANSWER_BYTES         the largest query answer taken, after decompression (default 67108864)
  SFPROM_LOG_FORMAT               logfmt or json: one structured record a line (default: date, time, message)
  SFPROM_LOG_LEVEL                the least level logged: debug, info (default), warn or error
  HTTPS_PROXY, HTTP_PROXY, ALL_PROXY, NO_PROXY   proxies of the requests to Salesforce (either case)
  SSL_CERT_FILE, SSL_CERT_DIR     the trusted roots of those requests (default: the system's)

Endpoints: the metrics path, / (redirect to it), /test, /-/healthy (200 without contacting Salesforce),
/-/reload (POST; with SFPROM_CONFIG or SFPROM_WEB_CONFIG set, reads them again as SIGHUP does).
SIGTERM or SIGINT stops sfprom once the requests in flight are done; SIGHUP reloads the configuration
files named (a file that cannot be used changes nothing) and never stops sfprom.

Everything is explained in README.md: /usr/share/doc/sfprom/README.md when installed from the package,
else at the top of the source tree.
)";
}

}  // namespace sfprom::app
