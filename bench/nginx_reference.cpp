#include "nginx_reference.h"

#include <fstream>

#include "clock.h"
#include "cpus.h"
#include "http_readers.h"

namespace bench {

bool StartNginx(const std::string& nginx, const std::string& cpus, const std::string& name, const std::string& body,
                int* port, child* c) {
  c->dir = TempDir("tessarin-nginxbench");
  *port = FreePort();
  std::ofstream(c->dir + "/" + name) << body;
  std::ofstream conf(c->dir + "/nginx.conf");
  conf << "worker_processes 1;\n"
       << "daemon off;\n"
       << "error_log " << c->dir << "/error.log;\n"
       << "pid " << c->dir << "/nginx.pid;\n"
       << "events { worker_connections 1024; }\n"
       << "http {\n"
       << "  access_log off;\n"
       << "  keepalive_requests 1000000;\n"
       << "  keepalive_timeout 120s;\n"
       << "  types { application/json json; }\n"
       << "  client_body_temp_path " << c->dir << ";\n"
       << "  proxy_temp_path " << c->dir << ";\n"
       << "  fastcgi_temp_path " << c->dir << ";\n"
       << "  uwsgi_temp_path " << c->dir << ";\n"
       << "  scgi_temp_path " << c->dir << ";\n"
       << "  server { listen 127.0.0.1:" << *port << "; root " << c->dir << "; }\n"
       << "}\n";
  conf.close();
  c->pid = Spawn(OnCpus(cpus, {nginx, "-p", c->dir, "-c", c->dir + "/nginx.conf"}), c->dir);
  if (c->pid <= 0) return false;
  std::string served;
  for (int waited = 0; waited < 10000 && !Interrupted(); waited += 100) {
    if (FetchOnce(*port, "/" + name, 1000, &served)) return served == body;
    SleepMs(100);
  }
  return false;
}

}  // namespace bench
