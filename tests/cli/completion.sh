#!/bin/bash
# Shell completion: the bash function offers the options, keyword values,
# archive names and member names; the installed scripts complete in real
# bash and zsh sessions.
source "$(dirname "$0")/lib.sh"

BUILD=$(dirname "$TAR_BIN")
name=$(sed -n 's/^TAR_INSTALL_NAME:[A-Z]*=//p' "$BUILD/CMakeCache.txt" 2>/dev/null)
name=${name:-tar}
BASH_COMP=$BUILD/completion/$name
# "tar" in the sessions below is the built one: the completion lists
# archives with the command being completed.
mkdir "$T_ROOT/bin"
ln -s "$TAR_BIN" "$T_ROOT/bin/tar"
export PATH=$T_ROOT/bin:$PATH

# candidates WORD...: what the completion offers for the last word, sorted,
# on one line. Bash splits "--format=p" at "=", as it does on a command line.
candidates() {
  TAR_NAME=$name bash -c 'source "$0"
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    $(complete -p "$TAR_NAME" | sed "s/.*-F \([^ ]*\) .*/\1/")
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd" "' "$BASH_COMP" "$@"
}

case_begin "the bash script is written and registers itself for tar"
assert "written" test -s "$BASH_COMP"
check_out 0 "" bash -n "$BASH_COMP"
check_out 0 "complete -F _kvt_${name//-/_} $name" bash -c "source '$BASH_COMP'; complete -p '$name'"

case_begin "options: long ones with '=' where they take a value, short ones"
check_out 0 "--list --listed-incremental=" candidates tar --li
check_out 0 "--file= --files-from=" candidates tar --fil
check_out 0 "--force-local" candidates tar --forc
check_out 0 "--occurrence" candidates tar --occ
# Every long option of --help is offered for "--".
candidates tar -- | tr ' ' '\n' | sed 's/=$//' >offered.txt
$TAR --help | grep -oE '^ +(-., )?--[a-z0-9-]+' | sed 's/.*--/--/' | sort -u >help.txt
check_out 0 "" bash -c "LC_ALL=C sort offered.txt | comm -13 - <(LC_ALL=C sort help.txt)"
check_out 0 "-c" candidates tar -c
candidates tar - | tr ' ' '\n' >offered.txt
for o in -x -t -c -f -z --list; do assert "'-' offers $o" grep -qx -- "$o" offered.txt; done

case_begin "keyword values come from the option table"
# A table: option as typed, the word being completed, the candidates.
while IFS='|' read -r opt word want; do
  check_out 0 "$want" candidates tar $opt = "$word"
  # Unsplit, as with COMP_WORDBREAKS without "=": the prefix stays.
  check_out 0 "$(printf '%s\n' $want | sed "s/^/$opt=/" | paste -sd' ')" candidates tar "$opt=$word"
done <<'EOF'
--format|p|pax posix
--format||kvt oldkvt pax posix ustar v7
--quoting-style|sh|shell shell-always
--sort||inode name none
--warning|no-file-c|no-file-changed
--warning|al|all alone-zero-block
--hole-detection||raw seek
--occurrence|1|1
EOF
check_out 0 "ustar" candidates tar -H u
check_out 0 "$($TAR --quoting-style=help | LC_ALL=C sort | paste -sd' ')" candidates tar --quoting-style =
# Every --warning keyword of the table, and its no- form.
candidates tar --warning = >words.txt
$TAR --warning=x 2>&1 | sed -n "s/^  - \`\(.*\)'$/\1/p" >kw.txt
for kw in $(cat kw.txt); do
  assert "--warning=$kw and no-$kw offered" grep -q " $kw .* no-$kw \| no-$kw .* $kw \|^$kw .*no-$kw" words.txt
done

case_begin "after -f: archives by their suffixes, and directories"
mkdir -p areas d
echo a >d/a
$TAR -cf archive.tar d
for s in tgz tar.gz tar.zst txz; do cp archive.tar archive.$s; done
touch archive.txt archive.gz notes
want="archive.tar archive.tar.gz archive.tar.zst archive.tgz archive.txz areas/"
check_out 0 "$want" candidates tar -xf ar
check_out 0 "$want" candidates tar xf ar
check_out 0 "$want" candidates tar -x -f ar
check_out 0 "$want" candidates tar --file ar
check_out 0 "$want" candidates tar -tvf ar
check_out 0 "archive.tar archive.tar.gz archive.tar.zst" candidates tar -tf archive.ta
# Elsewhere, any file.
check_out 0 "archive.gz archive.tar archive.tar.gz archive.tar.zst archive.tgz archive.txt archive.txz areas/" candidates tar -cf x.tar ar
check_out 0 "areas/" candidates tar -C are

case_begin "member names of a small archive for -t and -x, files otherwise"
mkdir -p d/sub
echo a >d/a
echo b >d/b
echo c >d/sub/c
$TAR -cf small.tar d
check_out 0 "d/ d/a d/b d/sub/ d/sub/c" candidates tar -tf small.tar d
check_out 0 "d/sub/ d/sub/c" candidates tar -xvf small.tar d/s
check_out 0 "d/sub/ d/sub/c" candidates tar xf small.tar d/s
check_out 0 "d/sub/ d/sub/c" candidates tar --extract --file=small.tar d/s
# A local archive whose name holds a colon (a time, say) is listed as the
# local file it is: completing never starts a remote shell.
cp small.tar 'at-10:30.tar'
TAR_OPTIONS=--rsh-command=/bin/false check_out 0 "d/sub/ d/sub/c" candidates tar -xf 'at-10:30.tar' d/s
# Creating completes files on disk; so does an archive too large to list.
check_out 0 "d/a d/b d/sub/" candidates tar -cf new.tar d/
head -c 9000000 /dev/zero >big
$TAR -cf big.tar big d
check_out 0 "d/a d/b d/sub/" candidates tar -tf big.tar d/

# session SHELL-COMMAND WANT KEYS...: type KEYS (tmux key names) in an
# interactive shell under a tmux server of this test's own, and wait (at
# most 20 s) for WANT on its screen.
session() {
  # A server of its own each time: a new one on the socket of one being
  # killed may find the old one still there.
  T_SESSIONS=$((${T_SESSIONS:-0} + 1))
  local cmd=$1 want=$2 sock=$T_ROOT/tmux.$T_SESSIONS i
  shift 2
  # A loaded machine has seen the server die as it started ("server exited
  # unexpectedly"): try again, and say so rather than fail if it never runs.
  for ((i = 0; i < 3; i++)); do
    tmux -S "$sock" new-session -d -x 200 -y 50 "env PATH='$PATH' TERM=xterm $cmd" 2>/dev/null &&
      tmux -S "$sock" has-session 2>/dev/null && break
    tmux -S "$sock" kill-server 2>/dev/null
    sleep 0.5
  done
  if ((i == 3)); then
    echo "SKIP: the tmux server would not start: session not tried"
    return 0
  fi
  # Keys go in once the shell shows its prompt (a loaded machine is slow).
  for ((i = 0; i < 100; i++)); do
    tmux -S "$sock" capture-pane -p | grep -q READY && break
    sleep 0.2
  done
  tmux -S "$sock" send-keys "$@"
  for ((i = 0; i < 100; i++)); do
    tmux -S "$sock" capture-pane -p >screen.txt
    grep -qF -- "$want" screen.txt && break
    sleep 0.2
  done
  tmux -S "$sock" kill-server
  grep -qF -- "$want" screen.txt
}

case_begin "installed, the scripts complete in interactive bash and zsh"
if ! command -v tmux >/dev/null || [ ! -f "$BUILD/cmake_install.cmake" ]; then
  echo "SKIP: tmux or the build tree's install script is missing: sessions not tried"
else
  DESTDIR=$PWD/root cmake --install "$BUILD" >/dev/null
  prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
  bashcomp=root$prefix/share/bash-completion/completions/$name
  zshdir=root$prefix/share/zsh/site-functions
  assert "bash script installed" cmp "$BASH_COMP" "$bashcomp"
  assert "zsh script installed" test -s "$zshdir/_$name"
  mkdir w && cd w && touch archive.tar archive.txt 'my file.txt' && cd ..
  mkdir -p m/sub && echo c >m/sub/c && $TAR -cf 'w/at-10:30.tar' m
  cat >bashrc <<EOF
PS1='READY$ '
bind 'set completion-query-items 1000'
bind 'set page-completions off'
source '$PWD/$bashcomp'
cd '$PWD/w'
EOF
  assert "bash: tar --<TAB><TAB> lists the long options" \
    session "bash --noprofile --rcfile '$PWD/bashrc' -i" "--listed-incremental=" "tar --" Tab Tab
  assert "bash: tar -xf ar<TAB> completes the archive" \
    session "bash --noprofile --rcfile '$PWD/bashrc' -i" "tar -xf archive.tar" "tar -xf ar" Tab
  # A name with a space goes in quoted, as one word.
  assert "bash: tar -cf x.tar my<TAB> quotes the file name" \
    session "bash --noprofile --rcfile '$PWD/bashrc' -i" 'tar -cf x.tar my\ file.txt' "tar -cf x.tar my" Tab
  $TAR -cf 'w/spaced.tar' -C w 'my file.txt'
  assert "bash: a member name with a space goes in quoted" \
    session "bash --noprofile --rcfile '$PWD/bashrc' -i" 'tar -tf spaced.tar my\ file.txt' "tar -tf spaced.tar my" Tab
  if command -v zsh >/dev/null; then
    mkdir zdot
    cat >zdot/.zshrc <<EOF
PS1='READY%% '
fpath=('$PWD/$zshdir' \$fpath)
autoload -U compinit && compinit -u -D
cd '$PWD/w'
EOF
    assert "zsh: tar --for<TAB> completes --format=" \
      session "ZDOTDIR='$PWD/zdot' zsh -i" "tar --format=" "tar --forma" Tab
    assert "zsh: tar -xf ar<TAB> completes the archive" \
      session "ZDOTDIR='$PWD/zdot' zsh -i" "tar -xf archive.tar" "tar -xf ar" Tab
    # A local archive whose name holds a colon is listed as a local file.
    assert "zsh: member names of a local archive named with a colon" \
      session "ZDOTDIR='$PWD/zdot' TAR_OPTIONS=--rsh-command=/bin/false zsh -i" \
      "tar -tf at-10:30.tar m/sub/" "tar -tf at-10:30.tar m/s" Tab
    # The completion was ours, not one the shell ships: its helper is defined.
    assert "zsh: the installed script did it" \
      session "ZDOTDIR='$PWD/zdot' zsh -i" "LOADED1" "tar -xf ar" Tab \
      ' 2>/dev/null; print LOADED${+functions[_kvt_tar_archives]}' Enter
  else
    echo "SKIP: zsh is not installed: its completion not tried"
  fi
fi

finish
