# Shared pieces of the scripts that time the program against nginx on loopback. Sourcing it makes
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

# cpu_tiky PID: processor time (user + system, in clock ticks) the process (all its threads,
# ended ones included) and its children (nginx's workers) have used so far.
cpu_tiky() {
  local spolu=0 p
  for p in "$1" $(pgrep -P "$1" || true); do
    [ -r "/proc/$p/stat" ] || continue
    spolu=$((spolu + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  echo "$spolu"
}

# cakaj_na_riadok SUBOR VZOR PID: waits (up to 60 s) until a line of SUBOR matches the extended
# regular expression VZOR; fails when the process PID ends first.
cakaj_na_riadok() {
  local koniec=$((SECONDS + 60))
  until grep -qE "$2" "$1" 2>/dev/null; do
    kill -0 "$3" 2>/dev/null || return 1
    [ "$SECONDS" -lt "$koniec" ] || return 1
    sleep 0.05
  done
}

# spusti_nginx ROOT JADRA: nginx serving the folder ROOT on a free loopback port, pinned to the
# processors JADRA (a taskset list) with one worker per processor, tuned as it is run for static
# files: sendfile, tcp_nopush, open_file_cache (descriptors and sizes of served files kept open,
# as the program keeps viewer files in memory), no access log, long keep-alive. Sets `ng` to the
# port and `ng_pid` to the master process, and returns once it answers.
spusti_nginx() {
  local root=$1 jadra=$2 pracovnici
  pracovnici=$(taskset -c "$jadra" nproc)
  # nginx's workers run as an unprivileged user: the fixtures must be readable to them, or every
  # request is answered 403/404 and the comparison measures error pages.
  chmod 755 "$t"
  chmod -R a+rX "$root"
  ng=$(volny_port)
  mkdir -p "$t/nginx/logs" "$t/nginx/tmp"
  cat >"$t/nginx/nginx.conf" <<KONIEC
worker_processes $pracovnici;
pid $t/nginx/nginx.pid;
error_log $t/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  keepalive_timeout 300s;
  open_file_cache max=1000 inactive=300s;
  open_file_cache_valid 300s;
  open_file_cache_errors on;
  client_body_temp_path $t/nginx/tmp;
  proxy_temp_path $t/nginx/tmp;
  fastcgi_temp_path $t/nginx/tmp;
  uwsgi_temp_path $t/nginx/tmp;
  scgi_temp_path $t/nginx/tmp;
  server { listen 127.0.0.1:$ng; root $root; }
}
KONIEC
  taskset -c "$jadra" nginx -p "$t/nginx" -c "$t/nginx/nginx.conf" -g 'daemon off;' 2>/dev/null &
  ng_pid=$!
  pids+=($!)
  local koniec=$((SECONDS + 30))
  until curl -s -o /dev/null "http://127.0.0.1:$ng/"; do
    kill -0 "$ng_pid" 2>/dev/null && [ "$SECONDS" -lt "$koniec" ] || { echo "nginx did not start" >&2; return 1; }
    sleep 0.05
  done
}
