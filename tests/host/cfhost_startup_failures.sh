#!/bin/sh
# cfhost with a bad database or server address, an unknown user and a damaged database file: each start ends
# at once with exit code 1 and its reason on stderr (offscreen no box waits for a click).
host="$1"; dir="$2"
rm -rf "$dir" && mkdir -p "$dir" || exit 1
printf 'not a database, just damaged bytes\n%.0s' $(seq 1 200) > "$dir/damaged.db"
"$host" --db "sqlite:$dir/demo.db" --screenshot "$dir/ok.png" > /dev/null 2>&1 || { echo "demo start failed"; exit 1; }
# Every account set at once, or one the user may not see: the window opens either way, the second with a warning.
"$host" --db "sqlite:$dir/demo.db" --fund '<全部>' --screenshot "$dir/all.png" > /dev/null 2> "$dir/err" ||
  { echo "--fund '<全部>' failed"; cat "$dir/err"; exit 1; }
if grep -q "not among" "$dir/err"; then echo "--fund '<全部>' selected nothing"; cat "$dir/err"; exit 1; fi
"$host" --db "sqlite:$dir/demo.db" --user viewer --fund 99 --screenshot "$dir/none.png" > /dev/null 2> "$dir/err" ||
  { echo "--fund 99 failed"; cat "$dir/err"; exit 1; }
grep -q "account set 99 is not among those viewer may see" "$dir/err" || { echo "no warning for --fund 99"; cat "$dir/err"; exit 1; }
check() {
  want="$1"; shift
  timeout 30 "$host" "$@" > "$dir/out" 2> "$dir/err"; rc=$?
  if [ "$rc" -ne 1 ]; then echo "exit $rc for $*"; cat "$dir/err"; exit 1; fi
  grep -q "$want" "$dir/err" || { echo "no \"$want\" for $*:"; cat "$dir/err"; exit 1; }
}
check "cannot connect the business service" --db "postgresql://nobody@127.0.0.1:1/none"
check "nobody_here" --db "sqlite:$dir/demo.db" --user "nobody_here"
check "cannot connect the business service" --db "sqlite:$dir/damaged.db"
check "cannot connect the business service" --db "sqlite:$dir/damaged.db" --screenshot "$dir/x.png"
# A business server address that cannot be used is said before the sign-in dialog shows.
check "地址“no-port”无效" --server "no-port"
check "不加密的连接只允许连到本机" --server "10.0.0.5:7000" --insecure
check "无法读取 CA 证书文件 $dir/none.pem" --server "127.0.0.1:1" --ca "$dir/none.pem"
echo ok
