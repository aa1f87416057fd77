#!/usr/bin/env bash
# Prints the Debian archive this machine's apt uses: the first URI of an enabled "deb" source that
# carries a release suite (one without a "-updates"/"-security" part) with the main component. The
# chroots and the VM image are bootstrapped from it, so they see the same archive as the host.
# Reads /etc/apt/sources.list and sources.list.d/*.list (one-line form) and *.sources (deb822).
# Exits 1, saying so, when no such source is configured.
set -euo pipefail
etc="${KORVANE_APT_ETC:-/etc/apt}"

files=()
[ -f "$etc/sources.list" ] && files+=("$etc/sources.list")
for f in "$etc"/sources.list.d/*.list "$etc"/sources.list.d/*.sources; do
  [ -f "$f" ] && files+=("$f")
done

mirror=""
for f in "${files[@]}"; do
  case "$f" in
    *.sources)
      # deb822: stanzas separated by blank lines; a field's value may continue on indented lines,
      # which no field read here uses.
      mirror="$(awk '
        function flush() {
          if (found) return
          if (types ~ /(^| )deb( |$)/ && enabled != "no" && comps ~ /(^| )main( |$)/) {
            n = split(suites, s, " ")
            for (i = 1; i <= n; i++) if (s[i] !~ /[-\/]/) { split(uris, u, " "); print u[1]; found = 1; exit }
          }
          types = uris = suites = comps = ""; enabled = "yes"
        }
        BEGIN { enabled = "yes" }
        /^[[:space:]]*#/ { next }
        /^[[:space:]]*$/ { flush(); next }
        {
          field = tolower($0); sub(/:.*/, "", field)
          value = $0; sub(/^[^:]*:[[:space:]]*/, "", value); gsub(/[[:space:]]+/, " ", value)
          if (field == "types") types = value
          else if (field == "uris") uris = value
          else if (field == "suites") suites = value
          else if (field == "components") comps = value
          else if (field == "enabled") enabled = tolower(value)
        }
        END { flush() }' "$f")"
      ;;
    *)
      # deb [options] uri suite component...
      mirror="$(awk '
        /^[[:space:]]*#/ { next }
        $1 == "deb" {
          i = 2
          if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
          uri = $i; suite = $(i + 1)
          main = 0
          for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
          if (main && suite !~ /[-\/]/) { print uri; exit }
        }' "$f")"
      ;;
  esac
  [ -n "$mirror" ] && break
done

if [ -n "$mirror" ] && ! [[ "$mirror" =~ ^(https?://[^/[:space:]]+|file:///) ]]; then
  echo "debian-mirror: not an http, https or file address: $mirror" >&2
  exit 1
fi
if [ -z "$mirror" ]; then
  echo "debian-mirror: no Debian release suite with main in the apt sources under $etc" >&2
  exit 1
fi
echo "${mirror%/}"
