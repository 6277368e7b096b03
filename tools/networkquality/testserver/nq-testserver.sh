#!/usr/bin/env bash
# A local network-quality test server: nginx (Debian's) serving HTTP/2 over TLS on ADDRESS:PORT,
# with the draft-ietf-ippm-responsiveness configuration at /.well-known/nq, a 1-byte /small, a
# 64 GiB (sparse) /large and an upload endpoint /slurp that nginx streams, unbuffered, to
# corvane-nq-sink, which reads and discards the body and counts its bytes.
#
#   nq-testserver.sh --dir DIR --sink PATH [--listen ADDRESS] [--host NAME] [--port PORT]
#                    [--workers N] [--lifetime SECONDS] [--watch-pid PID]
#
# Everything lives under DIR: a self-signed certificate (DIR/cert.pem, to be trusted with
# --ca-file), nginx's configuration, pid, logs and temporary files. Without --port a free port is
# picked (and another one tried when nginx finds it taken). When the server is up the script prints
# "READY <configuration URL>" and writes DIR/server.env. It stops nginx and the sink and exits
# when it receives SIGTERM or SIGINT, when the process --watch-pid names has gone, or after
# --lifetime seconds (default 300), whichever comes first; nothing outlives it.
#
# Extra endpoints for failure tests: /status/500 answers 500; /config/*.json are broken or
# misleading configurations (not JSON, version 2, a missing URL, URLs on two hosts, a repeated
# name, URLs that answer 500, a "version" nested 100,000 levels deep). /config/varying.json
# downloads from /varying, which the sink serves at a rate that never settles.
set -euo pipefail

dir="" sink="" listen="127.0.0.1" host="" port="" workers=2 lifetime=300 watch_pid=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --sink) sink="$2"; shift 2 ;;
    --listen) listen="$2"; shift 2 ;;
    --host) host="$2"; shift 2 ;;
    --port) port="$2"; shift 2 ;;
    --workers) workers="$2"; shift 2 ;;
    --lifetime) lifetime="$2"; shift 2 ;;
    --watch-pid) watch_pid="$2"; shift 2 ;;
    *) echo "nq-testserver: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$dir" ] && [ -n "$sink" ] || { echo "nq-testserver: --dir and --sink are required" >&2; exit 2; }
[ -x "$sink" ] || { echo "nq-testserver: sink $sink is not executable" >&2; exit 2; }
host="${host:-$listen}"
nginx_bin="$(command -v nginx || true)"
[ -n "$nginx_bin" ] || nginx_bin=/usr/sbin/nginx
[ -x "$nginx_bin" ] || { echo "nq-testserver: nginx not found (apt-get install nginx)" >&2; exit 2; }

mkdir -p "$dir"/logs "$dir"/tmp "$dir"/www/.well-known "$dir"/www/config "$dir"/www/status
dir="$(cd "$dir" && pwd)"

nginx_pid="" sink_pid="" large_file=""
cleanup() {
  trap - EXIT INT TERM
  [ -n "$large_file" ] && rm -f "$large_file"
  [ -n "$nginx_pid" ] && kill -TERM "$nginx_pid" 2>/dev/null || true
  [ -n "$sink_pid" ] && kill -TERM "$sink_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && wait "$nginx_pid" 2>/dev/null || true
  [ -n "$sink_pid" ] && wait "$sink_pid" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 0' INT TERM

# Certificate: self-signed, naming the host the URLs use and the listening address.
san="DNS:localhost,IP:127.0.0.1"
case "$host" in *[!0-9.]*) san="$san,DNS:$host" ;; *) [ "$host" != 127.0.0.1 ] && san="$san,IP:$host" ;; esac
[ "$listen" != "$host" ] && [ "$listen" != 127.0.0.1 ] && san="$san,IP:$listen"
if [ ! -s "$dir/cert.pem" ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" -subj "/CN=corvane-nq-test" \
    -addext "subjectAltName=$san" >/dev/null 2>&1
fi

printf 'x' >"$dir/www/small"
# Sparse: no disk, reads as zeros. On tmpfs a hole reads as the zero page; on a disk file system
# every read of a hole allocates and clears fresh page-cache pages, which cost the server about
# 4 CPU seconds per GB served and made it, not the link, the limit on fast links.
if [ ! -e "$dir/www/large" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ] && large_file="$(mktemp /dev/shm/corvane-nq-large-XXXXXX 2>/dev/null)"; then
    truncate -s 64G "$large_file"
    ln -s "$large_file" "$dir/www/large"
  else
    large_file=""
    truncate -s 64G "$dir/www/large"
  fi
fi

rm -f "$dir/sink.port"
"$sink" --listen 127.0.0.1 --port 0 --port-file "$dir/sink.port" --lifetime "$((lifetime + 5))" \
  >"$dir/logs/sink.out" 2>"$dir/logs/sink.err" &
sink_pid=$!
for _ in $(seq 100); do [ -s "$dir/sink.port" ] && break; sleep 0.05; done
[ -s "$dir/sink.port" ] || { echo "nq-testserver: the upload sink did not start" >&2; exit 1; }
sink_port="$(cat "$dir/sink.port")"

user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"   # workers keep access to DIR

write_site() {
  local p="$1" base="https://$host:$1"
  cat >"$dir/www/.well-known/nq" <<EOF
{"version":1,"urls":{"large_download_url":"$base/large","small_download_url":"$base/small","upload_url":"$base/slurp"}}
EOF
  printf 'this is not json' >"$dir/www/config/not-json.json"
  printf '{"version":2,"urls":{"large_download_url":"%s/large","small_download_url":"%s/small","upload_url":"%s/slurp"}}' \
    "$base" "$base" "$base" >"$dir/www/config/version-2.json"
  printf '{"version":1,"urls":{"large_download_url":"%s/large","small_download_url":"%s/small"}}' \
    "$base" "$base" >"$dir/www/config/missing-upload.json"
  printf '{"version":1,"urls":{"large_download_url":"%s/large","small_download_url":"%s/small","upload_url":"https://elsewhere.invalid:%s/slurp"}}' \
    "$base" "$base" "$p" >"$dir/www/config/two-hosts.json"
  printf '{"version":1,"urls":{"large_download_url":"%s/large","small_download_url":"%s/small","upload_url":"%s/slurp","upload_url":"%s/slurp"}}' \
    "$base" "$base" "$base" "$base" >"$dir/www/config/repeated-name.json"
  printf '{"version":1,"urls":{"large_download_url":"%s/status/500","small_download_url":"%s/small","upload_url":"%s/slurp"}}' \
    "$base" "$base" "$base" >"$dir/www/config/large-500.json"
  printf '{"version":1,"urls":{"large_download_url":"%s/large","small_download_url":"%s/status/500","upload_url":"%s/slurp"}}' \
    "$base" "$base" "$base" >"$dir/www/config/small-500.json"
  printf '{"version":1,"urls":{"large_download_url":"%s/large","small_download_url":"%s/small","upload_url":"%s/status/500"}}' \
    "$base" "$base" "$base" >"$dir/www/config/upload-500.json"
  printf '{"version":1,"urls":{"large_download_url":"%s/varying","small_download_url":"%s/small","upload_url":"%s/slurp"}}' \
    "$base" "$base" "$base" >"$dir/www/config/varying.json"
  { printf '{"version":'; head -c 100000 /dev/zero | tr '\0' '['; head -c 100000 /dev/zero | tr '\0' ']'
    printf ',"urls":{"large_download_url":"%s/large","small_download_url":"%s/small","upload_url":"%s/slurp"}}' \
      "$base" "$base" "$base"; } >"$dir/www/config/deep.json"

  cat >"$dir/nginx.conf" <<EOF
daemon off;
master_process on;
$user_line
worker_processes $workers;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 4096; }
http {
    log_format nq '\$remote_addr "\$request" \$status \$body_bytes_sent \$request_length \$request_time';
    access_log $dir/logs/access.log nq;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    default_type application/octet-stream;
    server_tokens off;
    tcp_nodelay on;
    keepalive_timeout 65;
    keepalive_requests 1000000;
    http2_max_concurrent_streams 256;
    # DATA frames as large as the client accepts (16 KB, not 8): half the frames and TLS writes.
    http2_chunk_size 16k;
    output_buffers 2 32k;

    upstream nq_sink {
        server 127.0.0.1:$sink_port;
        keepalive 64;
    }

    server {
        listen $listen:$p ssl http2;
        ssl_certificate $dir/cert.pem;
        ssl_certificate_key $dir/key.pem;
        ssl_protocols TLSv1.2 TLSv1.3;
        root $dir/www;

        location = /.well-known/nq { default_type application/json; }
        location /config/ { default_type application/json; }
        location = /small { }
        location = /large { }
        location = /status/500 { return 500; }

        location = /varying {
            proxy_buffering off;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_read_timeout 300s;
            proxy_pass http://nq_sink;
        }

        # nginx answers a POST it serves itself at once and stops reading the body; streaming it to
        # the sink makes every byte be read (and counted) while the client keeps sending.
        location = /slurp {
            client_max_body_size 0;
            # Over HTTP/2 this buffer is also the stream's receive window, so it bounds each
            # upload at window / RTT: 1 MB held a flow to 150-400 Mbit/s once a parallel run's
            # download queue raised the RTT, and it took seven flows to fill a 500 Mbit/s uplink.
            client_body_buffer_size 4m;
            client_body_timeout 300s;
            proxy_request_buffering off;
            proxy_buffering off;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_read_timeout 300s;
            proxy_send_timeout 300s;
            proxy_pass http://nq_sink;
        }
    }
}
EOF
}

port_open() { (exec 3<>"/dev/tcp/$listen/$1") 2>/dev/null; }

attempts=1
[ -z "$port" ] && attempts=20
for _ in $(seq "$attempts"); do
  p="${port:-$((20000 + RANDOM % 12000))}"
  if [ -z "$port" ] && port_open "$p"; then continue; fi
  write_site "$p"
  : >"$dir/logs/error.log"
  "$nginx_bin" -p "$dir" -e "$dir/logs/error.log" -c "$dir/nginx.conf" >"$dir/logs/nginx.out" 2>&1 &
  nginx_pid=$!
  up=""
  for _ in $(seq 100); do
    if ! kill -0 "$nginx_pid" 2>/dev/null; then break; fi
    if port_open "$p"; then up=1; break; fi
    sleep 0.05
  done
  if [ -n "$up" ]; then
    port="$p"
    break
  fi
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
  if ! grep -q "Address already in use" "$dir/logs/error.log" "$dir/logs/nginx.out" 2>/dev/null || [ "$attempts" -eq 1 ]; then
    echo "nq-testserver: nginx did not start: $(tail -n 1 "$dir/logs/error.log" "$dir/logs/nginx.out" 2>/dev/null | grep -v '^==' | grep . | tail -n 1)" >&2
    exit 1
  fi
done
[ -n "$nginx_pid" ] || { echo "nq-testserver: no free port found" >&2; exit 1; }

url="https://$host:$port/.well-known/nq"
cat >"$dir/server.env" <<EOF
NQ_CONFIG_URL=$url
NQ_BASE_URL=https://$host:$port
NQ_CA_FILE=$dir/cert.pem
NQ_SINK_PORT=$sink_port
NQ_NGINX_PID=$nginx_pid
EOF
echo "READY $url"

end=$((SECONDS + lifetime))
while [ "$SECONDS" -lt "$end" ]; do
  if [ -n "$watch_pid" ] && ! kill -0 "$watch_pid" 2>/dev/null; then break; fi
  kill -0 "$nginx_pid" 2>/dev/null || { echo "nq-testserver: nginx exited" >&2; exit 1; }
  kill -0 "$sink_pid" 2>/dev/null || { echo "nq-testserver: the sink exited" >&2; exit 1; }
  sleep 0.2
done
exit 0
