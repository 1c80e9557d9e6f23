# Drives tamblix-client's window from another Tk program on the same X
# display, through Tk's `send`: it finds widgets by class and label, as a
# person finds them on screen, and invokes them as a click would.
#
#   wish8.6 window-driver.tcl routes SUBNET...    add subnets in "More Route"
#   wish8.6 window-driver.tcl connect PASSWORD    type the password, press
#                                                 Connect, wait for the end
#   wish8.6 window-driver.tcl disconnect          press Disconnect
#   wish8.6 window-driver.tcl log                 print the log area
#   wish8.6 window-driver.tcl close               close the main window
# Exit status 0 when the step did what it should.
wm withdraw .

proc fail {text} {
    puts stderr "window-driver: $text"
    exit 1
}

proc app {} {
    set me [tk appname]
    for {set i 0} {$i < 100} {incr i} {
        foreach name [winfo interps] {
            if {$name ne $me && ![catch {send $name {winfo exists .}} ok] && $ok} {
                return $name
            }
        }
        after 100
    }
    fail "no tamblix-client window on $::env(DISPLAY)"
}

# Helpers that live in the client's interpreter while the test runs.
set helpers {
    proc lab_find {w class text} {
        foreach c [winfo children $w] {
            if {[winfo class $c] eq $class && ($text eq "" || (![catch {$c cget -text} t] && $t eq $text))} {
                return $c
            }
            set found [lab_find $c $class $text]
            if {$found ne ""} { return $found }
        }
        return ""
    }
    proc lab_find_all {w class} {
        set out {}
        foreach c [winfo children $w] {
            if {[winfo class $c] eq $class} { lappend out $c }
            lappend out {*}[lab_find_all $c $class]
        }
        return $out
    }
    proc lab_toplevel {title} {
        foreach c [winfo children .] {
            if {[winfo class $c] eq "Toplevel" && [wm title $c] eq $title} { return $c }
        }
        return ""
    }
}

proc call {args} {
    return [send [app] $args]
}

proc wait_for {script tenths} {
    for {set i 0} {$i < $tenths} {incr i} {
        if {[uplevel #0 $script]} { return 1 }
        after 100
    }
    return 0
}

proc button_text {} {
    foreach label {Connect Disconnect Connecting... {Get Login Code}} {
        if {[call lab_find . TButton $label] ne ""} { return $label }
    }
    return ""
}

send [app] $helpers
set step [lindex $argv 0]
switch -- $step {
    routes {
        foreach subnet [lrange $argv 1 end] {
            set more [call lab_find . TButton "More Route"]
            if {$more eq ""} { fail "no More Route button" }
            call $more invoke
            if {![wait_for {expr {[call lab_toplevel "Manage Additional Routes"] ne ""}} 50]} {
                fail "no routes window"
            }
            set top [call lab_toplevel "Manage Additional Routes"]
            set entry [call lab_find $top Entry ""]
            set add [call lab_find $top Button "Add"]
            if {$entry eq "" || $add eq ""} { fail "routes window without entry or Add" }
            call $entry insert end $subnet
            call $add invoke
            set list [call lab_find $top Listbox ""]
            if {[lsearch -exact [call $list get 0 end] $subnet] < 0} { fail "$subnet not listed" }
            call destroy $top
        }
    }
    connect {
        set password [lindex $argv 1]
        set entry ""
        foreach e [call lab_find_all . TEntry] {
            if {[call $e cget -show] ne ""} { set entry $e }
        }
        if {$entry eq ""} { fail "no password field" }
        call $entry delete 0 end
        call $entry insert 0 $password
        set b [call lab_find . TButton Connect]
        if {$b eq ""} { fail "no Connect button" }
        call $b invoke
        # The attempt ends when the button is enabled again.
        if {![wait_for {expr {[call $b instate disabled] == 0 && [button_text] ne "Connecting..."}} 900]} {
            fail "the attempt did not end"
        }
        if {[button_text] ne "Disconnect"} { fail "the button reads [button_text] after the attempt" }
    }
    disconnect {
        set b [call lab_find . TButton Disconnect]
        if {$b eq ""} { fail "no Disconnect button" }
        call $b invoke
        if {![wait_for {expr {[button_text] eq "Connect"}} 300]} { fail "the button does not read Connect" }
    }
    log {
        set t [call lab_find . Text ""]
        if {$t eq ""} { fail "no log area" }
        puts -nonewline [call $t get 1.0 end-1c]
    }
    close {
        catch {send -async [app] {destroy .}}
    }
    default { fail "unknown step $step" }
}
exit 0
