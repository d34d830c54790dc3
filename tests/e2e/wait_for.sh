# Sourced by the end-to-end scripts: waiting for what a process writes.
#
# wait_for_value FILE SED_SCRIPT WHAT [SECONDS]: prints what `sed -n SED_SCRIPT`
# prints of FILE as soon as that is not empty; after SECONDS (30) says on
# standard error that WHAT did not appear, with FILE's last lines, and fails.
wait_for_value() {
  local file=$1 script=$2 what=$3 seconds=${4:-30} value
  for _ in $(seq $((seconds * 10))); do
    value=$(sed -n "$script" "$file" 2>/dev/null)
    if [ -n "$value" ]; then echo "$value"; return 0; fi
    sleep 0.1
  done
  echo "no $what in $file within $seconds s: $(tail -n 5 "$file" 2>/dev/null)" >&2
  return 1
}

# The address the program names on standard output once it listens.
listening_url_script='s/^Sonarik [0-9.]* listening on \(http:\/\/[^ ]*\)$/\1/p'
