# Shared pieces of the scripts that time a program against nginx on loopback. Sourcing it makes
# the run's temporary folder `t` and the list `pids` of processes that are stopped, like the
# folder removed, when the script exits.

t=$(mktemp -d)
pids=()
upratanie() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$t"
}
trap upratanie EXIT

# A free loopback TCP port.
volny_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# cpu_tiky PID: processor time (user + system, in clock ticks) the process and its children
# (nginx's workers) have used so far.
cpu_tiky() {
  local spolu=0 p
  for p in "$1" $(pgrep -P "$1" || true); do
    [ -r "/proc/$p/stat" ] || continue
    spolu=$((spolu + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  echo "$spolu"
}

# spusti_nginx ROOT: nginx serving the folder ROOT on a free loopback port (as many workers as
# CPUs, sendfile on, no access log); sets `ng` to the port and `ng_pid` to the master process,
# and returns once it answers.
spusti_nginx() {
  local root=$1
  # nginx's workers run as an unprivileged user: the fixtures must be readable to them, or every
  # request is answered 403/404 and the comparison measures error pages.
  chmod 755 "$t"
  chmod -R a+rX "$root"
  ng=$(volny_port)
  mkdir -p "$t/nginx/logs" "$t/nginx/tmp"
  cat >"$t/nginx/nginx.conf" <<KONIEC
worker_processes auto;
pid $t/nginx/nginx.pid;
error_log $t/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $t/nginx/tmp;
  proxy_temp_path $t/nginx/tmp;
  fastcgi_temp_path $t/nginx/tmp;
  uwsgi_temp_path $t/nginx/tmp;
  scgi_temp_path $t/nginx/tmp;
  server { listen 127.0.0.1:$ng; root $root; }
}
KONIEC
  nginx -p "$t/nginx" -c "$t/nginx/nginx.conf" -g 'daemon off;' 2>/dev/null &
  ng_pid=$!
  pids+=($!)
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$ng/" && return 0; sleep 0.1; done
  echo "nginx did not start" >&2
  return 1
}
