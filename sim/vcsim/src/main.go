// The simulated vSphere host for tests: the vim25 SOAP API at /sdk of a small
// inventory, served over TLS with a certificate the test gives (-cert, -key),
// on the address of -l. -esx simulates a stand-alone host (the default), -vpx
// a vCenter; -vms N sets the number of VMs of each host. Prints "URL <url>"
// once it listens and serves until SIGINT or SIGTERM. User "user", password
// "pass" unless -user and -password say otherwise.
package main

import (
	"crypto/tls"
	"flag"
	"fmt"
	"net/http"
	"net/url"
	"os"
	"os/signal"
	"strconv"
	"syscall"
	"time"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/types"
)

// slowTask answers GET /slowtask?queued=MS&running=MS with the id of a new
// task on the root folder that stays queued for the first time, then runs for
// the second, then succeeds: a task as a busy host reports it.
func slowTask(w http.ResponseWriter, r *http.Request) {
	queued, _ := strconv.Atoi(r.URL.Query().Get("queued"))
	running, _ := strconv.Atoi(r.URL.Query().Get("running"))
	root := types.ManagedObjectReference{Type: "Folder", Value: "ha-folder-root"}
	task := simulator.CreateTask(root, "slowTask", func(*simulator.Task) (types.AnyType, types.BaseMethodFault) {
		time.Sleep(time.Duration(running) * time.Millisecond)
		return nil, nil
	})
	go func() {
		time.Sleep(time.Duration(queued) * time.Millisecond)
		task.Run()
	}()
	fmt.Fprint(w, task.Self.Value)
}

func main() {
	listen := flag.String("l", "127.0.0.1:0", "listen address")
	certFile := flag.String("cert", "", "PEM server certificate (https when given)")
	keyFile := flag.String("key", "", "PEM key of the certificate")
	vpx := flag.Bool("vpx", false, "simulate a vCenter instead of a stand-alone host")
	vms := flag.Int("vms", -1, "VMs per host (the model's default when negative)")
	user := flag.String("user", "user", "account name")
	password := flag.String("password", "pass", "account password")
	flag.Parse()
	model := simulator.ESX()
	if *vpx {
		model = simulator.VPX()
	}
	if *vms >= 0 {
		model.Machine = *vms
	}
	if err := model.Create(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	if *certFile != "" {
		cert, err := tls.LoadX509KeyPair(*certFile, *keyFile)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		model.Service.TLS = &tls.Config{Certificates: []tls.Certificate{cert}}
	}
	model.Service.HandleFunc("/slowtask", slowTask)
	model.Service.Listen = &url.URL{Host: *listen, User: url.UserPassword(*user, *password)}
	s := model.Service.NewServer()
	u := *s.URL
	u.User = nil
	fmt.Println("URL", u.String())
	os.Stdout.Sync()
	c := make(chan os.Signal, 1)
	signal.Notify(c, os.Interrupt, syscall.SIGTERM)
	<-c
	s.Close()
	model.Remove()
}
