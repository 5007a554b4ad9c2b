#!/bin/bash
# The compiler launcher of every compile: ccache <compiler> <arguments>. A precompiled header
# names the files it was made from with their absolute paths, so its bytes differ from clone to
# clone; beside it goes "<header>.sum", a checksum of what it was made from (the compile line and
# every file it read, this clone's folder taken out). ccache hashes that file instead of the
# header (CCACHE_PCH_EXTSUM), so the sources that use the header hit what any clone compiled.
#   ccache_launcher.sh <source root> <ccache> <compiler> <arguments...>
root=$1
ccache=$2
shift 2
out=
depfile=
prev=
args=()
for arg; do
    case $prev in
    -o) out=$arg ;;
    -MF) depfile=$arg ;;
    -Xclang)
        # ccache leaves what follows -Xclang as it stands (clang's precompiled header and its
        # generated header): a path of this clone there is made relative, as ccache does with
        # the other paths below the source root.
        case $arg in
        "$root"/*) arg=$(realpath -m --relative-to="$PWD" "$arg") ;;
        esac
        ;;
    esac
    args+=("$arg")
    prev=$arg
done
case $out in
# clang's header records the files it was made from (with this clone's paths) and their times,
# and is checked against them when used: it carries their contents instead and no times, so one
# that another clone compiled serves this one.
*.pch) args+=(-Xclang -fmodules-embed-all-files -Xclang -fno-pch-timestamp) ;;
esac
set -- "${args[@]}"
case $out in
*.pch | *.gch) rm -f "$out.sum" ;;
*) exec "$ccache" "$@" ;;
esac
"$ccache" "$@" || exit
if [ -z "$depfile" ] || [ ! -f "$depfile" ]; then
    # Without the list of files it read there is no sound checksum: the sources that use the
    # header then hash the header itself (they hit only the cache of this clone).
    exit 0
fi
{
    printf '%s\n' "$@" | sed "s|$root|.|g"
    # The dependency file: "<target>: <file> <file> \" lines; the files with their contents.
    sed -e 's/^[^:]*://' -e 's/\\$//' "$depfile" | tr ' ' '\n' | sed '/^$/d' | sort -u |
        xargs -r -d '\n' sha256sum | sed "s|$root|.|g"
} | sha256sum | cut -d' ' -f1 >"$out.sum.tmp" && mv "$out.sum.tmp" "$out.sum"
